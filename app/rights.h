// Whether this run may open drives at all. Without root an ordinary user
// usually may not, and enumeration would quietly find nothing; the fronts
// say so instead.
#pragma once

#include "platform/platform.h"

namespace ox {

// True when no drive can be opened for lack of rights: the process is not
// elevated, no drive opens for reading, and at least one refused the open
// with access denied (5). A user allowed to read disks without being root
// (the disk group, a device ACL) is not stopped; nor is root, even where a
// sandbox refuses some device to root too. Opens nothing when elevated.
// With countPassThrough (the desktop program), a drive that opens but
// refuses the reading ATA or NVMe pass-through commands for lack of rights
// (a disk-group user without CAP_SYS_RAWIO) counts as lacking them too.
bool LacksDiskRights(Platform& os, bool elevated, bool countPassThrough = false);

}  // namespace ox
