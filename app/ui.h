// What the plain start-up and device logic needs from a front (the Qt windows
// or the command line). Calls are made on the front's one thread, except
// PostToFrontThread, which any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ox {

enum class Pane { BenchMark, Debug, Details, Smart };
enum class MessageIcon { Error, Information, Warning };
// The three labels of the format tab.
enum class FormatLabel { Percent, Position, Speed };

struct Titles {
    std::string chooserCaption;
    std::string chooserProgramName;
    std::string mainCaption;
    std::string applicationTitle;
    std::string statusPanel0;
    std::string chooserCopyright;
    std::string mainCopyright;
};

// How a run's ending reads: done, stopped part way, or failed.
enum class ResultTone { Good, Warning, Bad };

// One chooser row: bus, model, firmware, serial, LBA, capacity.
using ChooserRow = std::array<std::string, 6>;

class Ui {
public:
    virtual ~Ui() = default;
    // Appends one line to a pane; panes only grow.
    virtual void AppendLine(Pane pane, const std::string& text) = 0;
    virtual void ShowDebugWindow() = 0;
    // Hides the debug window and shows it again modally; returns once closed.
    virtual void ShowDebugWindowModal() = 0;
    virtual void MessageBox(const std::string& text, const std::string& caption,
                            MessageIcon icon) = 0;
    // Ends the message loop at its next turn.
    virtual void QuitApplication() = 0;
    // Ends the program at once after a fatal condition; a test front records it.
    virtual void ExitProgram(int code) = 0;
    virtual void SetTitles(const Titles& titles) = 0;
    virtual void SetChooserStatus(const std::string& text) = 0;
    // Shows the chooser modally over these rows; returns true when a drive was
    // confirmed (the chooser's own handlers record the choice).
    virtual bool ShowChooser(const std::vector<ChooserRow>& rows) = 0;
    // The chooser is opened again from the main window: closing it goes back
    // there instead of ending the program.
    virtual void SetChooserReturn(bool /*returning*/) {}
    virtual void SetDiskName(const std::string& diskName) = 0;
    // Several drives were ticked in the chooser (TickedDrives): the front
    // shows its view of one run over all of them. False when it has none.
    virtual bool ShowBatch() { return false; }
    virtual void SetStatusPanel1(const std::string& text) = 0;
    virtual void ProcessEvents() = 0;
    // Enables or disables the work controls (format button, SMART button,
    // quick-wipe box, in that order) while a format run or a SMART read runs.
    virtual void SetWorkControlsEnabled(bool enabled) = 0;

    // --- the format tab -----------------------------------------------------
    // Position of the progress bar, 0..100.
    virtual void SetProgressPosition(int position) = 0;
    // Display state of the progress bar: paused or normal.
    virtual void SetProgressPaused(bool paused) = 0;
    virtual void SetFormatLabel(FormatLabel label, const std::string& text) = 0;
    virtual std::string FormatLabelText(FormatLabel label) = 0;
    // Enabling the Stop button also gives it the keyboard focus.
    virtual void SetStopEnabled(bool enabled) = 0;
    // The drive works on its own erase and says nothing of how far it is:
    // an indeterminate bar while busy.
    virtual void SetProgressBusy(bool /*busy*/) {}
    virtual bool QuickWipeChecked() = 0;
    // "Проверить после записи": the write pass is read back.
    virtual bool VerifyChecked() { return true; }
    // A run's record is there to save ("Сохранить отчёт…").
    virtual void SetReportAvailable(bool /*available*/) {}
    // The confirmation of a format run: warning icon, Yes and Cancel, Cancel
    // the default. Returns the dialog's result code (6 Yes, 2 Cancel, 0 none).
    virtual int ConfirmFormat(const std::string& title, const std::string& mainInstruction,
                              const std::string& content) = 0;
    // Bytes dealt with out of the run's total, once per block; fronts that
    // estimate the time left use it.
    virtual void FormatProgress(std::int64_t /*done*/, std::int64_t /*total*/) {}
    // What a run is doing now ("Запись", "Сброс данных на устройство…",
    // "Остановка…") and the time it has left ("1:02:03"; "" when none can be
    // told). An empty phase: no run, the status bar shows its title again.
    virtual void SetRunPhase(const std::string& /*phase*/, const std::string& /*timeLeft*/) {}
    // How the last run ended, shown until the next run begins ("" clears it).
    virtual void ShowRunResult(const std::string& /*text*/, ResultTone /*tone*/) {}
    // The drive's volumes could not be taken away: which are busy and who
    // holds them (the same lines are in the log). A front with windows shows
    // them in a dialog.
    virtual void ShowBusyVolumes(const std::vector<std::string>& /*lines*/) {}
    // The window is asked to close while a run writes: true when the user
    // wants the run stopped and the window closed.
    virtual bool ConfirmCloseDuringRun() { return true; }
    // A front without windows has nothing to let settle during start-up.
    virtual bool HasWindows() const { return true; }

    // --- runs on threads of their own ---------------------------------------
    // A front with an event loop has every erase run work on a thread of its
    // own and takes the run's news as calls queued to its thread, so that no
    // dialog or menu of its can hold a run up. A front without one (the
    // terminal) runs it on the calling thread and pumps in between.
    virtual bool RunsOffFrontThread() const { return false; }
    // Queues fn to run later on the front's thread, in the order posted.
    // Callable from any thread. The default runs it at once, on the caller's.
    virtual void PostToFrontThread(std::function<void()> fn) { fn(); }
    // Runs what was posted to the front's thread (and the front's own
    // events), waiting for the next one when none is there yet.
    virtual void WaitForPosted() { ProcessEvents(); }
};

}  // namespace ox
