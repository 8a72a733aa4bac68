// The terms-of-use gate: a marker file remembers that this version's terms
// were accepted.
#pragma once

#include <cstddef>
#include <string>

#include "app/context.h"

namespace ox {

// "" when the local application data folder cannot be determined.
std::string AgreementMarkerPath(Platform& os);
// The file's first bytes (at most limit); empty unless it is a regular file
// reached without a symbolic link at its own name. Never waits on a FIFO.
std::string ReadFileText(const std::string& path, std::size_t limit = 16);
// Creates or empties the file (mode 0600) and writes text, never through a
// symbolic link at its name; failures are silent and write nothing.
void WriteFileText(const std::string& path, const std::string& text);
// Creates the folder and its missing parents with mode 0700, each owned like
// the folder it is made in; false when the folder cannot be had.
bool MakeDataFolder(const std::string& folder);
// True when the marker holds exactly the byte "1".
bool AgreementAccepted(Platform& os);
// The Agree button: writes the marker and records the acceptance.
void AcceptAgreement(Context& ctx);
const std::string& AgreementText();

}  // namespace ox
