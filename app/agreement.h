// The terms-of-use gate: a marker file remembers that this version's terms
// were accepted.
#pragma once

#include <string>

#include "app/context.h"

namespace ox {

// "" when the local application data folder cannot be determined.
std::string AgreementMarkerPath(Platform& os);
// True when the marker holds exactly the byte "1".
bool AgreementAccepted(Platform& os);
// The Agree button: writes the marker and records the acceptance.
void AcceptAgreement(Context& ctx);
const std::string& AgreementText();

}  // namespace ox
