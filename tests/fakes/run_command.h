// Runs a shell command line for a test and collects what it printed: the one
// way the tests start oxwell-cli, losetup and the other tools they need.
#pragma once

#include <string>

namespace ox::testsupport {

struct CommandResult {
    int status = -1;  // the exit status; -1 when it did not start or did not exit
    std::string out;  // standard output (redirect in the command line for more)
};

// `command` runs under /bin/sh as written: its redirections are its own.
CommandResult RunCommand(const std::string& command);

}  // namespace ox::testsupport
