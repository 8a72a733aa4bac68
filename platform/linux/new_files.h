// New output files in a folder opened once: the checks that come before a
// run and the creation after it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ox::linuxio {

// Opens the folder of path (O_PATH, never resolved again) and checks that
// the name in it is free. Returns the folder's descriptor, or -1 with error
// set to a system error number: 87 no file name, 3 folder missing, 5 folder
// not usable, 80 the name exists (a symbolic link too, even a dangling one)
// and mayExist is false.
int OpenFolderForNewFile(const std::string& path, bool mayExist, std::string& name,
                         std::uint32_t& error);

// The owner a new file is given: the user who started the program as root.
struct FileOwner {
    uid_t uid;
    gid_t gid;  // (gid_t)-1: leave the group
};

// Creates name in folder (O_CREAT|O_EXCL|O_NOFOLLOW, 0644; replace first
// removes the entry itself, never a link's target), gives it to owner and
// writes bytes. Returns 0 or the errno of what failed.
int CreateNewFileIn(int folder, const std::string& name, const std::string& bytes, bool replace,
                    const std::optional<FileOwner>& owner);

// The invoking user (InvokingUidOfProcess) with their group and home.
std::optional<FileOwner> InvokingOwner(std::string* home = nullptr);

}  // namespace ox::linuxio
