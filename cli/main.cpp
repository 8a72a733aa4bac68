// oxwell-cli: the same system without windows.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "app/agreement.h"
#include "app/context.h"
#include "app/drive_argument.h"
#include "app/enumeration.h"
#include "app/rights.h"
#include "app/startup.h"
#include "cli/cli_main.h"
#include "cli/cli_ui.h"
#include "cli/format_command.h"
#include "report/brand.h"
#include "report/details_report.h"
#include "report/json_report.h"
#include "report/smart_report.h"
#include "report/text_format.h"
#include "wipe/write_loop.h"

namespace {

bool IsYes(std::string answer) {
    answer = ox::TrimControl(answer);
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "да" || answer == "Да" ||
           answer == "д";
}

// Returns false when the terms stay unaccepted.
bool AgreementGate(ox::Context& ctx, bool acceptTerms) {
    if (ox::AgreementAccepted(ctx.os)) return true;
    if (acceptTerms) {
        ox::AcceptAgreement(ctx);
        return true;
    }
    if (!::isatty(STDIN_FILENO)) {
        std::cerr << "oxwell-cli: the terms of use have not been accepted; read them with "
                     "'oxwell-cli terms' and accept them with --accept-terms\n";
        return false;
    }
    std::cerr << ox::AgreementText() << "\nСогласиться с условиями? [да/нет]\n" << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || !IsYes(answer)) {
        std::cerr << "oxwell-cli: the terms of use were not accepted\n";
        return false;
    }
    ox::AcceptAgreement(ctx);
    return true;
}

// withSlave adds the IDE slave flag as a last column (for the test bench).
int List(ox::Context& ctx, ox::CliUi& ui, bool withSlave, bool json) {
    if (json) {
        nlohmann::json drives = nlohmann::json::array();
        for (std::int64_t slot = 1; slot <= ctx.st.DeviceCount; ++slot)
            drives.push_back(ox::DriveJson(ctx.st.DeviceTable[slot]));
        std::cout << ox::JsonText({{"drives", drives}}) << std::flush;
        return 0;
    }
    // The chooser's cells, after the drive number and path.
    const std::vector<ox::ChooserRow> rows = ox::ChooserRows(ctx);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ox::TDeviceTable& e = ctx.st.DeviceTable[static_cast<std::int64_t>(i) + 1];
        std::cout << "[" << e.DeviceNumber << "]\t" << e.DevicePath;
        for (const std::string& cell : rows[i]) std::cout << '\t' << cell;
        if (withSlave) std::cout << "\tslave=" << int(e.IdentifyData.IsIDESlave);
        std::cout << '\n';
    }
    std::cout << ui.chooserStatus << '\n';
    return 0;
}

// Said on standard error when the drive refused a request for lack of rights.
void TellRefused(const std::string& path) {
    std::cerr << "oxwell-cli: " << path
              << ": the drive refused the request for lack of rights (ATA pass-through needs "
                 "CAP_SYS_RAWIO, NVMe admin commands CAP_SYS_ADMIN); run it as root\n";
}

// The details or SMART report of one drive, the lines its pane would show,
// or the same facts as JSON.
int DriveReport(ox::Context& ctx, const std::string& drive, bool smart, bool json) {
    const std::int64_t slot = ox::FindDriveSlot(ctx.st, drive);
    if (slot < 1) {
        std::cerr << "oxwell-cli: no listed drive matches '" << drive
                  << "'; see 'oxwell-cli list'\n";
        return 1;
    }
    // A report writes nothing to the medium: read access, shared.
    ctx.os.SetLastError(0);
    const ox::Handle h = ctx.os.CreateFile(ctx.st.DeviceTable[slot].DevicePath, ox::kGenericRead,
                                           ox::kFileShareRead | ox::kFileShareWrite);
    if (h == ox::kInvalidHandle) {
        std::cerr << "oxwell-cli: " << ctx.st.DeviceTable[slot].DevicePath << ": "
                  << ox::TrimControl(ctx.os.ErrorMessage(ctx.os.GetLastError())) << '\n';
        return 1;
    }
    const auto print = [](const std::string& line) { std::cout << line << '\n'; };
    const ox::TDeviceTable& entry = ctx.st.DeviceTable[slot];
    bool refused = false;
    if (smart && json) {
        const ox::DriveHealth health = ox::ReadDriveHealth(ctx.os, h, entry);
        refused = health.accessDenied;
        std::cout << ox::JsonText(ox::SmartJson(entry, health));
    } else if (json) {
        const ox::DetailsJsonResult r = ox::DetailsJson(ctx.os, h, entry);
        refused = r.accessDenied;
        std::cout << ox::JsonText(r.json);
    } else if (smart) {
        refused = ox::WriteSmartReport(ctx.os, h, ctx.st.DeviceTable, slot, print).accessDenied;
    } else {
        refused = ox::WriteDeviceDetails(ctx.os, h, ctx.st.DeviceTable, slot, print).accessDenied;
    }
    ctx.os.CloseHandle(h);
    if (refused) TellRefused(entry.DevicePath);
    std::cout << std::flush;
    return 0;
}

}  // namespace

int ox::CliMain(int argc, char** argv,
                const std::function<std::unique_ptr<Platform>()>& makePlatform, LogFolder* logs) {
    CLI::App app{
        "Oxwell without windows: lists drives, shows their details, zero-fills them and checks "
        "them"};
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(ox::brand::kTitle),
                         "Print the product name and version");
    bool debug = false, acceptTerms = false;
    app.add_flag("--debug", debug, "Trace start-up and enumeration on standard error");
    app.add_flag("--accept-terms", acceptTerms, "Accept the terms of use without asking");
    CLI::App* list = app.add_subcommand("list", "List the drives found");
    bool slaveColumn = false, json = false;
    list->add_flag("--slave-column", slaveColumn)->group("");  // hidden: for the test bench
    const char* const jsonHelp = "Print the facts as JSON (keys: docs/json-output.md)";
    list->add_flag("--json", json, jsonHelp);
    CLI::App* terms = app.add_subcommand("terms", "Print the terms of use");
    std::string detailsDrive, smartDrive;
    CLI::App* details = app.add_subcommand(
        "details",
        "Print the details report of DRIVE (its ATA IDENTIFY or NVMe Identify data), as the "
        "details tab shows it");
    details->add_option("DRIVE", detailsDrive, "Drive number as 'list' shows it, or its path")
        ->required();
    details->add_flag("--json", json, jsonHelp);
    CLI::App* smart = app.add_subcommand(
        "smart",
        "Print the S.M.A.R.T. report of DRIVE (attributes with thresholds, or the NVMe health "
        "log, and the overall verdict), as the S.M.A.R.T. tab shows it; SMART is left "
        "enabled or disabled as it was found");
    smart->add_option("DRIVE", smartDrive, "Drive number as 'list' shows it, or its path")
        ->required();
    smart->add_flag("--json", json, jsonHelp);
    ox::FormatOptions formatOptions, verifyOptions;
    bool noVerify = false;
    CLI::App* format = app.add_subcommand("format", "Erase a drive with zeros and read it back");
    format->footer(
        "Erases DRIVE with zeros: whole, or with --quick its first 10,240,000 and last "
        "1,048,576 bytes, then reads every byte it wrote back from the medium and checks that "
        "it is zero (not with --no-verify). The format log goes to standard output, each line "
        "with its date and time.\n"
        "Without --yes it shows the warning and goes on only when 'yes' is typed at a terminal; "
        "with no terminal it refuses. On a terminal a progress line on standard error shows per "
        "cent, current sector, speed and the time left, for the writes and then the "
        "verification. Each run's log is also appended to /var/log/oxwell/<drive>-<date>.log. "
        "Ctrl-C is the Stop button: the run ends after the block in hand, logs "
        "its cancelled ending and gives the volumes back; so do SIGTERM, a closed terminal and "
        "a closed output pipe (the log then goes on on standard error).\n"
        "--report FILE (repeatable) writes the erase report there when the run ends, also after "
        "a stop, a lost device or a lock failure: JSON for a name ending in .json, PDF for "
        ".pdf. The file must not exist yet and its folder must; any refusal comes before "
        "anything is erased. Under sudo or pkexec the file belongs to the invoking user.\n"
        "Exit status: 0 completed cleanly (and verified); 1 usage or start-up error, or refused "
        "(nothing written); 2 the drive could not be locked (a file system on it is in use; "
        "nothing written); 3 cancelled; 4 device lost; 5 completed with errors (blocks skipped "
        "or the final flush failed, or the drive's own erase command failed); 6 the "
        "verification found non-zero or unreadable bytes.\n"
        "--method chooses the drive's own erase instead of the overwrite. Sectors spread over "
        "the drive are hashed before it and must no longer read as before; after nvme-format, "
        "nvme-sanitize-block and nvme-sanitize-overwrite every sector is also read and the "
        "report says what the drive reads as (a sanitize overwrite must read as its pattern). "
        "A method the drive lacks, a drive of another kind or --quick with a drive method is "
        "refused with exit status 1 before anything changes.");
    format
        ->add_option("DRIVE", formatOptions.drive,
                     "Drive number as 'list' shows it, or its device path")
        ->required();
    format->add_flag("--quick", formatOptions.quick,
                     "Quick wipe: only the partition tables' ranges");
    format->add_flag("--no-verify", noVerify, "Do not read the drive back after writing");
    format
        ->add_option("--report", formatOptions.reports,
                     "Write the erase report to FILE (.json or .pdf); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false);
    format->add_flag("--yes", formatOptions.yes, "Erase without asking");
    format
        ->add_option("--method", formatOptions.method,
                     "zeros (the overwrite; default), nvme-format, nvme-format-crypto, "
                     "nvme-sanitize-block, nvme-sanitize-crypto or nvme-sanitize-overwrite "
                     "(the drive's own erase; only those the drive has)")
        ->type_name("M");
    CLI::App* verify = app.add_subcommand(
        "verify", "Read a drive back and check that it is all zeros (writes nothing)");
    verify->footer(
        "Reads DRIVE (whole, or with --quick the ranges a quick wipe writes) from the medium, "
        "opened read-only and shared, and checks that every byte is zero; no confirmation. "
        "Non-zero stretches and read errors are logged with their offsets.\n"
        "--report FILE as for 'format' (the report's erase part is null).\n"
        "Exit status: 0 every byte read and zero; 1 usage or start-up error; 3 cancelled "
        "(Ctrl-C); 4 device lost; 6 non-zero or unreadable bytes found.");
    verify
        ->add_option("DRIVE", verifyOptions.drive,
                     "Drive number as 'list' shows it, or its device path")
        ->required();
    verify->add_flag("--quick", verifyOptions.quick, "Only the ranges a quick wipe writes");
    verify
        ->add_option("--report", verifyOptions.reports,
                     "Write the verification report to FILE (.json or .pdf); repeatable")
        ->type_name("FILE")
        ->allow_extra_args(false);
    unsigned formatInFlight = 0;
    format
        ->add_option("--in-flight", formatInFlight)  // hidden: for the benchmark
        ->check(CLI::Range(1u, ox::kMaxWritesInFlight))
        ->group("");
    verify
        ->add_option("--in-flight", formatInFlight)  // hidden: for the benchmark
        ->check(CLI::Range(1u, ox::kMaxWritesInFlight))
        ->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "oxwell-cli: " << e.what() << '\n';
        return 1;
    }

    if (terms->parsed()) {
        std::cout << ox::AgreementText();
        return 0;
    }

    std::unique_ptr<ox::Platform> os = makePlatform();
    if (ox::LacksDiskRights(*os, os->IsElevated())) {
        std::cerr << "oxwell-cli: permission denied opening the drives; run it as root, for "
                     "example with sudo\n";
        return 1;
    }
    ox::AppState st;
    st.WritesInFlight = formatInFlight;
    ox::CliUi ui;
    ox::Context ctx{*os, st, ui, logs};
    if (!AgreementGate(ctx, acceptTerms)) return 1;

    if (ox::RunStartup(ctx, debug ? "--debug" : "") != ox::StartupResult::Done || ui.ended)
        return 1;
    if (list->parsed()) return List(ctx, ui, slaveColumn, json);
    if (details->parsed()) return DriveReport(ctx, detailsDrive, false, json);
    if (smart->parsed()) return DriveReport(ctx, smartDrive, true, json);
    if (format->parsed()) {
        formatOptions.verify = !noVerify;
        return ox::RunFormatCommand(ctx, ui, formatOptions);
    }
    if (verify->parsed()) return ox::RunVerifyCommand(ctx, ui, verifyOptions);
    return 1;
}
