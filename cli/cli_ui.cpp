#include "cli/cli_ui.h"

#include <iostream>

namespace ox {

void CliUi::AppendLine(Pane pane, const std::string& text) {
    switch (pane) {
        case Pane::Debug: std::cerr << text << '\n'; break;
        case Pane::BenchMark: benchMark.push_back(text); break;
        case Pane::Details:
        case Pane::Smart: std::cout << text << '\n'; break;
    }
}

void CliUi::MessageBox(const std::string& text, const std::string& caption, MessageIcon) {
    std::cerr << "oxwell-cli: " << caption << ": " << text << '\n';
}

}  // namespace ox
