// A log folder in memory: the files a run appended to, by name, or a refusal.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/log_files.h"

namespace ox::fake {

class FakeLogFolder : public LogFolder {
public:
    std::map<std::string, std::vector<std::string>> files;
    std::string refusal;  // non-empty: every open fails with this reason

    std::string Path() const override { return "/var/log/oxwell"; }
    std::unique_ptr<LogFile> OpenForAppend(const std::string& name, std::string& reason) override {
        if (!refusal.empty()) {
            reason = refusal;
            return nullptr;
        }
        return std::make_unique<File>(files[name]);
    }

private:
    class File : public LogFile {
    public:
        explicit File(std::vector<std::string>& lines) : lines_(lines) {}
        bool Append(const std::string& line) override {
            lines_.push_back(line);
            return true;
        }

    private:
        std::vector<std::string>& lines_;
    };
};

}  // namespace ox::fake
