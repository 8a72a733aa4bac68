// oxwell-cli format as a user runs it over an empty device tree (no root):
// its help and its refusals. Runs on real drives are in tests/loop and tests/vm.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/run_command.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

using CliRun = testsupport::CommandResult;

class CliFormat : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/oxwell-cli-format-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "sys" / "block");
        fs::create_directories(dir_ / "sys" / "dev" / "block");
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliRun Cli(const std::string& args) {
        std::string cmd = "XDG_DATA_HOME='" + (dir_ / "data").string() +
                          "' timeout 20 " OXWELL_CLI_OVER_TREE_PATH " '" + (dir_ / "sys").string() +
                          "' " + args + " </dev/null 2>&1";
        return testsupport::RunCommand(cmd);
    }
    fs::path dir_;
};

TEST_F(CliFormat, HelpTellsEveryExitStatus) {
    CliRun r = Cli("format --help");
    EXPECT_EQ(r.status, 0);
    for (const char* s : {"DRIVE", "--quick", "--yes", "Ctrl-C", "0 completed cleanly",
                          "1 usage or start-up error", "2 the drive could not be locked",
                          "3 cancelled", "4 device lost", "5 completed with errors"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
}

TEST_F(CliFormat, RefusalsAreStatusOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"format 0 --yes", "terms of use"},  // terms not accepted (first: no marker yet)
        {"--accept-terms format", "DRIVE"},  // no drive named
        {"--accept-terms format 0 --yes", "no listed drive"},  // none listed
        {"--accept-terms format /dev/null --yes", "no listed drive"},
    };
    for (auto [args, says] : cases) {
        CliRun r = Cli(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.out;
        EXPECT_NE(r.out.find(says), std::string::npos) << args << "\n" << r.out;
    }
}

}  // namespace
}  // namespace ox
