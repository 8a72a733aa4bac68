// oxwell-cli's entry: the real drives, through the real backend.
#include "cli/cli_main.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char** argv) { return ox::CliMain(argc, argv, ox::MakeLinuxPlatform); }
