// oxwell-cli --version: the product name and version, whatever else is given.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace ox {
namespace {

TEST(CliVersion, PrintsProductNameAndVersion) {
    for (const char* args : {"--version", "--version list", "--debug --version"}) {
        SCOPED_TRACE(args);
        std::string cmd = std::string(OXWELL_CLI_PATH " ") + args + " </dev/null 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        std::array<char, 256> buf;
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        int rc = ::pclose(p);
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << out;
        EXPECT_EQ(out, "Oxwell 4.25\n");
    }
}

}  // namespace
}  // namespace ox
