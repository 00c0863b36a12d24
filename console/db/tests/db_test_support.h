// What the database tests share: a log and message boxes that keep what they get, an error
// log in a scratch folder, and the component runtime for the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_sink.h"
#include "message_sink.h"
#include "runtime/com.h"

namespace dbflows {

class KeptLog : public LogSink {
  public:
    void Append(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class KeptMessages : public MessageSink {
  public:
    void Show(std::string_view text, MessageIcon icon) override {
        shown.emplace_back(text);
        icons.push_back(icon);
    }
    std::vector<std::string> shown;
    std::vector<MessageIcon> icons;
};

// ErrorLog.txt of the test in a scratch folder; the runtime initialised on this thread.
class ScratchErrorLog {
  public:
    ScratchErrorLog() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vktm-dbtest-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        folder_ = pattern;
        setenv("VKTM_ERROR_LOG", (folder_ / "ErrorLog.txt").c_str(), 1);
        CoInitialize(nullptr);
    }
    ~ScratchErrorLog() {
        CoUninitialize();
        unsetenv("VKTM_ERROR_LOG");
        std::filesystem::remove_all(folder_);
    }
    std::string Text() const {
        std::ifstream in(folder_ / "ErrorLog.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

}  // namespace dbflows
