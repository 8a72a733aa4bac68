#include "app/startup.h"

#include "app/enumeration.h"
#include "app/log_channels.h"
#include "app/reports.h"
#include "app/run_texts.h"
#include "device/system_text.h"
#include "platform/winio.h"
#include "report/brand.h"
#include "report/text_format.h"

namespace ox {

namespace {

std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string WindowTitle() { return std::string(brand::kTitle) + "    "; }

std::string MainCopyrightText() {
    return std::string(brand::kCopyright) + ";   " + Upper(brand::kWebSite);
}

void FatalError(Context& ctx, const std::string& text, const std::string& caption) {
    ctx.ui.MessageBox(text, caption, MessageIcon::Error);
    ctx.ui.QuitApplication();
    ctx.ui.ExitProgram(1);
}

StartupResult RunStartup(Context& ctx, const std::string& firstArgument) {
    Platform& os = ctx.os;
    AppState& st = ctx.st;

    if (AsciiLower(firstArgument) == "--debug") {
        st.DebugMode = true;
        LogDebug(ctx, "Режим отладки активирован");
        ctx.ui.ShowDebugWindow();
    }

    st.DeviceCount = 0;

    std::string path = os.ModuleFileName();
    const char delim = os.PathDelimiter();
    while (!path.empty() && path.back() != delim) path.pop_back();
    st.ProgramPath = path;
    LogDebug(ctx, "Путь программы: " + st.ProgramPath);

    OsVersionInfo v;
    if (!os.GetVersionEx(v)) v = OsVersionInfo{};
    bool wow64 = false;
    switch (os.IsWow64Process(wow64)) {
        case Wow64Result::Missing: wow64 = false; break;
        case Wow64Result::Ok: break;
        case Wow64Result::Failed:
            ctx.ui.MessageBox("Плохой дескриптор процесса", WindowTitle(), MessageIcon::Error);
            return StartupResult::Stopped;
    }
    LogDebug(ctx, "Платформа: " + std::to_string(v.majorVersion) + "." +
                      std::to_string(v.minorVersion) + "." + std::to_string(v.buildNumber) + "   " +
                      v.csdVersion + (wow64 ? "  (64 бита)" : "  (32 бита)"));

    if (v.platformId != win::kVerPlatformWin32Nt) {
        FatalError(ctx, "Только следующие версии Windows поддерживаются: 2003, 2008, XP, Vista, 7",
                   "Error");
        return StartupResult::Ended;
    }

    if (ctx.ui.HasWindows()) os.Sleep(50);

    Titles t;
    t.chooserCaption = "Выбор устройства - " + WindowTitle();
    t.chooserProgramName = Upper(brand::kTitle) + "    ";
    LogDebug(ctx, "Версия программы: " + WindowTitle());
    t.mainCaption = WindowTitle();
    t.applicationTitle = WindowTitle();
    t.statusPanel0 = WindowTitle();
    t.chooserCopyright = brand::kCopyright;
    t.mainCopyright = MainCopyrightText();
    ctx.ui.SetTitles(t);

    if (!os.SetupApiAvailable()) {
        FatalError(ctx, "Error #01704", "Error");
        return StartupResult::Ended;
    }

    LogDebug(ctx, "Итерация через устройства...");
    if (!EnumerateDrives(ctx)) return StartupResult::Ended;

    LogBenchMark(ctx, "* * * * * * * * * * * ПРЕДУПРЕЖДЕНИЕ!!! * * * * * * * * * * * ");
    LogBenchMark(ctx, "ВО ВРЕМЯ ПРОЦЕССА ФОРМАТИРОВАНИЯ НИЗКОГО УРОВНЯ ");
    LogBenchMark(ctx, "ВСЕ ДАННЫЕ БУДУТ ПОЛНОСТЬЮ И БЕЗВОЗВРАТНО СТЕРТЫ! ");
    return StartupResult::Done;
}

bool FormShow(Context& ctx, const std::string& firstArgument) {
    if (RunStartup(ctx, firstArgument) != StartupResult::Done) return false;
    if (ctx.st.DebugMode) ctx.ui.ShowDebugWindowModal();
    if (!ChooseDrive(ctx)) {
        ctx.ui.QuitApplication();
        return false;
    }
    AppState& st = ctx.st;
    st.DiskName = DriveTitle(st.DeviceTable, st.SelectedDevice, ctx.os.DecimalSeparator());
    ctx.ui.SetDiskName(TitleWithPath(st));

    ctx.os.SetLastError(0);
    Handle h = ctx.os.CreateFile(st.DeviceTable[st.SelectedDevice].DevicePath,
                                 kGenericRead | kGenericWrite, 0);
    std::uint32_t e = ctx.os.GetLastError();
    if (h == kInvalidHandle || e != 0) {
        if (h != kInvalidHandle) ctx.os.CloseHandle(h);
        st.DeviceHandle = 0;
        FatalError(ctx, "Ошибка открытия устройства: " + SystemErrorText(ctx.os, e), "Ошибка");
        return false;
    }
    st.DeviceHandle = h;
    ctx.ui.SetStatusPanel1(TitleWithPath(st));
    ShowDeviceDetails(ctx);
    return true;
}

void FormClose(Context& ctx) {
    ctx.os.CloseHandle(ctx.st.DeviceHandle);
    ctx.st.DeviceHandle = 0;
}

}  // namespace ox
