// The desktop program: windows created in order, the agreement gate before
// any of them shows, then the message loop.
#include <QApplication>
#include <memory>
#include <string>

#include "app/qt/program.h"
#include "platform/linux/linux_platform.h"

int main(int argc, char* argv[]) {
    // Only the first argument is read, before Qt takes out options of its own.
    std::string first = argc > 1 ? std::string(argv[1]) : std::string();
    QApplication app(argc, argv);

    std::unique_ptr<ox::Platform> os = ox::MakeLinuxPlatform();
    ox::gui::Program program(*os, first);
    if (!program.Create()) return 0;
    program.Show();
    return app.exec();
}
