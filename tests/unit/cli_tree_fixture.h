// oxwell-cli's work over a device tree in a private temporary folder: an
// empty sysfs (sys/block, sys/dev/block) and a data folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ox::testing_blocks {

class CliTreeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/oxwell-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ / "sys" / "block");
        std::filesystem::create_directories(dir_ / "sys" / "dev" / "block");
        std::filesystem::create_directories(dir_ / "data");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The command line running it with `args` over the tree at sysRoot
    // (default: the empty one); no redirections.
    std::string CliCommand(const std::string& args, const std::string& sysRoot = "") const {
        const std::string sys = sysRoot.empty() ? (dir_ / "sys").string() : sysRoot;
        return "XDG_DATA_HOME='" + (dir_ / "data").string() +
               "' timeout 20 " OXWELL_CLI_OVER_TREE_PATH " '" + sys + "' " + args;
    }

    std::filesystem::path dir_;
};

}  // namespace ox::testing_blocks
