// oxwell-cli as a user runs it, over an empty device tree (no root needed).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/drive_argument.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/oxwell-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "sys" / "block");
        fs::create_directories(dir_ / "sys" / "dev" / "block");
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result Run(const std::string& args, const std::string& sysRoot = "") {
        std::string sys = sysRoot.empty() ? (dir_ / "sys").string() : sysRoot;
        std::string errFile = (dir_ / "stderr").string();
        std::string cmd = "LC_ALL=C XDG_DATA_HOME='" + (dir_ / "data").string() +
                          "' OXWELL_SYSFS_ROOT='" + sys + "' " OXWELL_CLI_PATH " " + args +
                          " </dev/null 2>'" + errFile + "'";
        Result r;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return r;
        std::array<char, 4096> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
        int rc = ::pclose(p);
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::ifstream e(errFile);
        r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
        return r;
    }
    bool Marker() { return fs::exists(dir_ / "data" / "varnok.4.25.agreement"); }

    fs::path dir_;
};

std::size_t Lines(const std::string& s) {
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST_F(Cli, ListWithNoDrivesAndDebugAfterTheCommand) {
    Result r = Run("--accept-terms list --debug");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Найдено дисков: 0\n");
    EXPECT_NE(r.err.find("   Режим отладки активирован\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("   Итерация через устройства...\n"), std::string::npos) << r.err;
    EXPECT_TRUE(Marker());
    // Accepted once: later runs need no flag, and without --debug stderr stays quiet.
    r = Run("list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, UsageAndStartupErrorsExitWithOneLine) {
    struct Case {
        std::string args, sys, says;
    };
    const Case cases[] = {
        {"", "", "subcommand"},
        {"--accept-terms list extra", "", "extra"},
        {"--accept-terms frobnicate", "", "subcommand"},
        {"--accept-terms list", "/nonexistent-sys", "Error #01704"},
        {"--accept-terms details", "", "DRIVE"},
        {"--accept-terms smart 0 1", "", "1"},
        {"--accept-terms details 0", "", "no listed drive matches '0'"},
        {"--accept-terms smart /dev/sda", "", "no listed drive matches '/dev/sda'"},
        {"--accept-terms smart 0", "/nonexistent-sys", "Error #01704"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args, c.sys);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(Lines(r.err), 1u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(Cli, HelpDescribesTheReports) {
    Result r = Run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"details", "smart", "DRIVE", "S.M.A.R.T."})
        EXPECT_NE(r.out.find(word), std::string::npos) << word << " in:\n" << r.out;
    r = Run("smart --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("left enabled or disabled as it was found"), std::string::npos) << r.out;
}

TEST_F(Cli, WithoutAcceptanceAndWithoutTerminalItRefusesAndSaysHow) {
    Result r = Run("list");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--accept-terms"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Marker());
}

TEST(DriveArgument, NumberOrPath) {
    AppState st;
    st.DeviceCount = 2;
    st.DeviceTable[1].DevicePath = "/dev/sda";
    st.DeviceTable[1].DeviceNumber = 0;
    st.DeviceTable[2].DevicePath = "/dev/loop3";
    st.DeviceTable[2].DeviceNumber = 4;
    st.DeviceTable[3].DevicePath = "/dev/sdc";  // beyond DeviceCount: not listed
    st.DeviceTable[3].DeviceNumber = 5;
    const std::pair<const char*, std::int64_t> cases[] = {{"0", 1},
                                                          {"4", 2},
                                                          {"1", -1},
                                                          {"5", -1},
                                                          {"/dev/sda", 1},
                                                          {"/dev/loop3", 2},
                                                          {"/dev/../dev/loop3", 2},
                                                          {"/dev/sdc", -1},
                                                          {"", -1},
                                                          {"4x", -1},
                                                          {"-1", -1},
                                                          {"sda", -1}};
    for (auto [arg, slot] : cases) EXPECT_EQ(FindDriveSlot(st, arg), slot) << arg;
}

}  // namespace
}  // namespace ox
