// The command line's front: no windows; messages go to standard error.
#pragma once

#include <string>
#include <vector>

#include "app/ui.h"

namespace ox {

class CliUi : public Ui {
public:
    std::vector<std::string> benchMark;  // the format log, printed by the commands that run one
    std::string chooserStatus;
    bool ended = false;
    int exitCode = 0;

    void AppendLine(Pane pane, const std::string& text) override;
    void ShowDebugWindow() override {}
    void ShowDebugWindowModal() override {}
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void QuitApplication() override {}
    void ExitProgram(int code) override {
        ended = true;
        exitCode = code;
    }
    void SetTitles(const Titles&) override {}
    void SetChooserStatus(const std::string& text) override { chooserStatus = text; }
    bool ShowChooser(const std::vector<ChooserRow>&) override { return false; }
    void SetDiskName(const std::string&) override {}
    void SetStatusPanel1(const std::string&) override {}
    void ProcessEvents() override {}
    void SetWorkControlsEnabled(bool) override {}
    bool HasWindows() const override { return false; }
};

}  // namespace ox
