/*
 * Runs program start-up from the command-line argument to the opened drive, with a fake platform
 * and a fake user interface recording what happens. RunStartup does the checks, titles, warnings
 * and enumeration; FormShow adds the chooser, the exclusive open of the chosen drive and the
 * details report; FormClose releases the handle. Context ties platform, state and interface
 * together, so a test that needs a clean run builds a new Context from new parts. The user's
 * choice is played by the onChooser callback, which calls ChooserContinue.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/enumeration.h"
#include "app/log_channels.h"
#include "device/system_text.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"
#include "platform/winio.h"

namespace ox {
namespace {

using fake::Reply;

struct StartupFixture : ::testing::Test {
    fake::FakePlatform os;
    AppState st;
    fake::FakeUi ui;
    // Members are initialised in declaration order, so ctx has to stay below the three objects it
    // is built from.
    Context ctx{os, st, ui};

    // Compares the end of each debug line, which lets callers leave out the time stamp in front.
    // The length test comes first because the subtraction would wrap around for a line shorter
    // than the wanted text.
    bool HasDebug(const std::string& line) {
        const auto& d = ui.Lines(Pane::Debug);
        return std::any_of(d.begin(), d.end(), [&](const std::string& l) {
            return l.size() >= line.size() &&
                   l.compare(l.size() - line.size(), line.size(), line) == 0;
        });
    }
};

TEST_F(StartupFixture, DebugSwitchOnlyAsFirstArgumentInAnyCase) {
    // The last entry looks like the first but is expected to be off, because its "e" is not the
    // ASCII letter. Case is ignored, yet the rest must match exactly, with one dash or a trailing
    // digit refused.
    const std::pair<const char*, bool> cases[] = {
        {"--debug", true}, {"--DEBUG", true},   {"--Debug", true}, {"", false},
        {"-debug", false}, {"--debug2", false}, {"--dеbug", false}};
    for (auto [arg, on] : cases) {
        // State and interface are new for each case, since a mode or event left from an earlier
        // argument would spoil the counts below.
        AppState s;
        fake::FakeUi u;
        Context c{os, s, u};
        ASSERT_EQ(RunStartup(c, arg), StartupResult::Done);
        EXPECT_EQ(s.DebugMode, on) << arg;
        EXPECT_EQ(std::count(u.events.begin(), u.events.end(), "debug-show"), on ? 1 : 0);
        EXPECT_EQ(u.Lines(Pane::Debug).empty(), !on);
        if (on) {
            EXPECT_EQ(u.Lines(Pane::Debug)[0], "14.12.2026 9:05:07   Режим отладки активирован");
        }
    }
}

TEST_F(StartupFixture, StartupLinesInOrder) {
    os.moduleFileName = "/opt/ox/bin/oxwell";
    os.version.csdVersion = "Service Pack 1";
    ASSERT_EQ(RunStartup(ctx, "--debug"), StartupResult::Done);
    std::vector<std::string> d;
    // Cuts the time stamp at the first run of three blanks. The platform line has a second such
    // run before the service pack, which stays because find stops at the first.
    for (const auto& l : ui.Lines(Pane::Debug)) d.push_back(l.substr(l.find("   ") + 3));
    ASSERT_GE(d.size(), 6u);
    EXPECT_EQ(d[0], "Режим отладки активирован");
    EXPECT_EQ(d[1], "Путь программы: /opt/ox/bin/");
    EXPECT_EQ(d[2], "Платформа: 6.1.7601   Service Pack 1  (64 бита)");
    EXPECT_EQ(d[3], "Версия программы: Oxwell 4.25    ");
    EXPECT_EQ(d[4], "Итерация через устройства...");
    // The front with windows is given 50 ms. The total is read again after the second run below,
    // and still being 50 it shows that the run without windows added no wait.
    EXPECT_EQ(os.sleptMs, 50u);
    EXPECT_EQ(st.ProgramPath, "/opt/ox/bin/");
    EXPECT_EQ(ui.titles.chooserCaption, "Выбор устройства - Oxwell 4.25    ");
    EXPECT_EQ(ui.titles.chooserProgramName, "OXWELL 4.25    ");
    EXPECT_EQ(ui.titles.mainCaption, "Oxwell 4.25    ");
    EXPECT_EQ(ui.titles.statusPanel0, "Oxwell 4.25    ");
    EXPECT_EQ(ui.chooserStatus, "Найдено дисков: 0");

    // A front without windows (oxwell-cli) does not wait for them.
    AppState s2;
    fake::FakeUi cli;
    cli.hasWindows = false;
    Context c2{os, s2, cli};
    ASSERT_EQ(RunStartup(c2, ""), StartupResult::Done);
    EXPECT_EQ(os.sleptMs, 50u);
    EXPECT_EQ(cli.titles.mainCaption, "Oxwell 4.25    ");
    const std::vector<std::string> warnings = {
        "14.12.2026 9:05:07   * * * * * * * * * * * ПРЕДУПРЕЖДЕНИЕ!!! * * * * * * * * * * * ",
        "14.12.2026 9:05:07   ВО ВРЕМЯ ПРОЦЕССА ФОРМАТИРОВАНИЯ НИЗКОГО УРОВНЯ ",
        "14.12.2026 9:05:07   ВСЕ ДАННЫЕ БУДУТ ПОЛНОСТЬЮ И БЕЗВОЗВРАТНО СТЕРТЫ! "};
    // Looks at the first interface, not at cli: the warnings carry a time stamp and go to the
    // BenchMark pane.
    EXPECT_EQ(ui.Lines(Pane::BenchMark), warnings);
}

TEST_F(StartupFixture, ProgramPathAndBits) {
    // With the program in the root directory the path is cut after the last slash, leaving "/" and
    // not an empty string. A missing 64-bit query is no error and is reported as 32 bits, unlike
    // the failed query in FatalChecks.
    os.moduleFileName = "/oxwell";
    os.wow64Result = Wow64Result::Missing;
    ASSERT_EQ(RunStartup(ctx, "--debug"), StartupResult::Done);
    EXPECT_EQ(st.ProgramPath, "/");
    EXPECT_TRUE(HasDebug("  (32 бита)"));
}

TEST_F(StartupFixture, FatalChecks) {
    // Not the NT family.
    os.version.platformId = 1;
    EXPECT_EQ(RunStartup(ctx, ""), StartupResult::Ended);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Только следующие версии Windows поддерживаются: 2003, 2008, XP, Vista, 7");
    EXPECT_EQ(ui.messages[0].caption, "Error");
    EXPECT_EQ(ui.exitCode, 1);
    // The empty pane fixes the order: the version check comes before the warnings are written.
    EXPECT_TRUE(ui.Lines(Pane::BenchMark).empty());

    // Setup facility missing: after the titles, before enumeration.
    fake::FakePlatform os2;
    os2.setupApi = false;
    AppState s2;
    fake::FakeUi u2;
    Context c2{os2, s2, u2};
    EXPECT_EQ(RunStartup(c2, ""), StartupResult::Ended);
    EXPECT_EQ(u2.messages.at(0).text, "Error #01704");
    EXPECT_NE(std::find(u2.events.begin(), u2.events.end(), "titles"), u2.events.end());
    // No device was opened, so the check ran before enumeration touched a drive.
    EXPECT_TRUE(os2.opened.empty());

    // The 64-bit query failing stops start-up but does not end the program.
    fake::FakePlatform os3;
    os3.wow64Result = Wow64Result::Failed;
    AppState s3;
    fake::FakeUi u3;
    Context c3{os3, s3, u3};
    EXPECT_EQ(RunStartup(c3, ""), StartupResult::Stopped);
    EXPECT_EQ(u3.messages.at(0).text, "Плохой дескриптор процесса");
    EXPECT_EQ(u3.exitCode, -1);
}

TEST_F(StartupFixture, FormShowOpensTheChosenDriveExclusively) {
    fake::AddSimpleDrive(os, 0, "", "DISK A", "FW1", "S1", 1000000, 11);
    // Stands for the user picking the first entry. Entry 0 is stored as SelectedDevice 1. An
    // ASSERT inside the lambda leaves just the lambda, so FormShow carries on and its own result
    // is checked separately.
    ui.onChooser = [&] { ASSERT_TRUE(ChooserContinue(ctx, 0)); };
    ASSERT_TRUE(FormShow(ctx, ""));
    EXPECT_EQ(st.SelectedDevice, 1);
    EXPECT_EQ(st.DiskName, "[0]  DISK A    FW1    [512 МБ]");
    // The program's own number, then the device path a Linux user knows.
    EXPECT_EQ(ui.diskName, st.DiskName + "   /dev/fake0");
    EXPECT_EQ(ui.statusPanel1, st.DiskName + "   /dev/fake0");
    EXPECT_TRUE(os.IsOpen(st.DeviceHandle));
    // The second value is the share mode, and 0 shares the drive with nobody. It is the last open
    // on record, after the shared ones made by enumeration.
    EXPECT_EQ(os.openAccess.back(), (std::pair<std::string, std::uint32_t>{"/dev/fake0", 0}));
    // Start-up ends with the details report, read through the open drive.
    const auto& details = ui.Lines(Pane::Details);
    ASSERT_EQ(details.size(), 6u);
    EXPECT_EQ(details[3], "Детали устройства для " + st.DiskName);
    EXPECT_EQ(details[5], "Детали недоступны для этого устройства.");
    for (const auto& r : os.RequestsWith(ioctl::kScsiMiniport))
        EXPECT_EQ(r.handle, st.DeviceHandle);
    // The count also keeps the loop above from passing with nothing to check.
    EXPECT_EQ(os.RequestsWith(ioctl::kScsiMiniport).size(), 1u);
    // Copied before closing, so the check does not depend on what FormClose leaves in the state.
    Handle h = st.DeviceHandle;
    FormClose(ctx);
    EXPECT_FALSE(os.IsOpen(h));
}

TEST_F(StartupFixture, TitleAndStatusBarShowTheTrueCapacityOf4096ByteSectors) {
    // 244190646 sectors of 4096 bytes are 1000204886016 bytes, shown as 1000.2 in decimal units.
    // Counting them as 512-byte sectors would give about 125.
    fake::AddSimpleDrive(os, 0, "", "DISK 4K", "FW1", "S1", 244190646, 11, 4096);
    ui.onChooser = [&] { ASSERT_TRUE(ChooserContinue(ctx, 0)); };
    ASSERT_TRUE(FormShow(ctx, ""));
    EXPECT_EQ(st.DiskName, "[0]  DISK 4K    FW1    [1000.2 ГБ]");
    EXPECT_EQ(ui.statusPanel1, st.DiskName + "   /dev/fake0");
    FormClose(ctx);
}

TEST_F(StartupFixture, ADriveReplacedAfterTheChooserIsNeverOpened) {
    fake::Device& d = fake::AddSimpleDrive(os, 0, "", "DISK A", "FW1", "S1", 1000000, 11);
    // What the backend answers when another disk now sits at the probed node.
    ui.onChooser = [&] {
        ASSERT_TRUE(ChooserContinue(ctx, 0));
        // The error is set after the choice because enumeration must first open the drive
        // successfully to offer it. Just the later open then meets it.
        d.openError = err::kDevNotExist;
    };
    EXPECT_FALSE(FormShow(ctx, ""));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Ошибка открытия устройства: " + SystemErrorText(os, 55));
    EXPECT_EQ(ui.exitCode, 1);
    EXPECT_EQ(st.DeviceHandle, 0u);
    for (const auto& [path, share] : os.openAccess) EXPECT_NE(share, 0u) << path;
}

TEST_F(StartupFixture, FormShowRefusesADriveInUse) {
    fake::Device& d = fake::AddSimpleDrive(os, 0, "", "DISK A", "FW1", "S1", 1000000, 11);
    // Affects the exclusive open alone, so enumeration with sharing still lists the drive and the
    // refusal comes from FormShow.
    d.exclusiveOpenError = err::kSharingViolation;
    ui.onChooser = [&] { ChooserContinue(ctx, 0); };
    EXPECT_FALSE(FormShow(ctx, ""));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Ошибка открытия устройства: Устройство занято другой программой");
    EXPECT_EQ(ui.messages[0].caption, "Ошибка");
    EXPECT_EQ(ui.exitCode, 1);
    EXPECT_EQ(st.DeviceHandle, 0u);
    // The report is written after the drive is open, so a refused open leaves its pane empty.
    EXPECT_TRUE(ui.Lines(Pane::Details).empty());
}

TEST_F(StartupFixture, NoChoiceQuitsAndOpensNothingForWriting) {
    fake::AddSimpleDrive(os, 0, "", "DISK A", "FW1", "S1", 1000000, 11);
    // With no onChooser callback set, the chooser ends without a selection, and FormShow asks the
    // program to quit.
    EXPECT_FALSE(FormShow(ctx, "--debug"));
    EXPECT_TRUE(ui.quitRequested);
    // In debug mode the debug window comes back modally before the chooser.
    auto modal = std::find(ui.events.begin(), ui.events.end(), "debug-modal");
    auto chooser = std::find(ui.events.begin(), ui.events.end(), "chooser");
    ASSERT_NE(modal, ui.events.end());
    EXPECT_LT(modal, chooser);
    // Share 0 would mark an exclusive open; the opens made during enumeration must all allow
    // sharing.
    for (const auto& [path, share] : os.openAccess) EXPECT_NE(share, 0u) << path;
    EXPECT_EQ(st.DeviceHandle, 0u);
    FormClose(ctx);  // closing handle 0 is harmless
    // FormClose passes the handle on without testing it for 0, and the fake records that call.
    EXPECT_EQ(os.closed.back(), 0u);
}

}  // namespace
}  // namespace ox
