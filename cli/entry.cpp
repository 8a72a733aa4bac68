// oxwell-cli's entry: the real drives, through the real backend.
#include "cli/cli_main.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/log_folder.h"

int main(int argc, char** argv) {
    ox::linuxio::LinuxLogFolder logs(ox::linuxio::kSystemLogFolder);
    return ox::CliMain(argc, argv, ox::MakeLinuxPlatform, &logs);
}
