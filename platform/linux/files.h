// Small files and folders of the program's own (the terms marker and its
// folder), handled so that nothing a user planted at the name is followed.
#pragma once

#include <cstddef>
#include <string>

namespace ox::linuxio {

// The file's first bytes (at most limit); empty unless it is a regular file
// reached without a symbolic link at its own name. Never waits on a FIFO.
std::string ReadSmallFile(const std::string& path, std::size_t limit);
// Creates or empties the file (mode 0600) and writes text, never through a
// symbolic link at its name and only into a regular file; false when not all
// of it was written.
bool WriteSmallFile(const std::string& path, const std::string& text);
// Creates the absolute folder and its missing parents with mode 0700, each
// owned like the folder it is made in; false when the folder cannot be had.
bool MakePrivateFolder(const std::string& folder);
// True when the process runs with effective user id 0.
bool IsElevated();
// The administrator launcher at its fixed install path; "" when none.
std::string AdminLauncherPath();

}  // namespace ox::linuxio
