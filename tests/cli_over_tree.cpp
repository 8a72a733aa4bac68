// oxwell-cli over a device tree in a folder, for tests that run the command
// line without root: `oxwell_cli_over_tree SYSFS-ROOT ARGS...`. Built with
// the tests only; the program itself always reads the real tree.
#include <memory>
#include <vector>

#include "cli/cli_main.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ox::linuxio::Roots roots;
    roots.sys = argv[1];
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    return ox::CliMain(static_cast<int>(args.size()) - 1, args.data(),
                       [&roots] { return std::make_unique<ox::LinuxPlatform>(roots); });
}
