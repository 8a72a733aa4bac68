// The two reports on the chosen drive, written into their panes.
#pragma once

#include "app/context.h"

namespace ox {

// The debug trace's line when a drive refused a request for lack of rights.
extern const char* const kPassThroughRefused;

// The details report into the details pane (end of start-up).
void ShowDeviceDetails(Context& ctx);
// The SMART report appended to the SMART pane.
void ShowSmartReport(Context& ctx);
// btGetSmart's click: the work controls stay off while the report runs.
void GetSmartClick(Context& ctx);

}  // namespace ox
