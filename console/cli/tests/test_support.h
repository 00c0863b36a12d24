// What the command-line and window tests share: a scratch folder for files the test writes,
// vktm's output as lines, and a line of an error-trade file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/trade_record.h"

namespace testsupport {

// Made on first use, removed with the object.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        if (!path_.empty())
            std::filesystem::remove_all(path_);
    }

    const std::filesystem::path& Path() {
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "vktm-test-XXXXXX").string();
            if (!mkdtemp(pattern.data()))
                ADD_FAILURE() << "mkdtemp failed";
            path_ = pattern;
        }
        return path_;
    }

    // Writes `bytes` to a file of the folder; returns its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = Path() / name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path.string();
    }

  private:
    std::filesystem::path path_;
};

// Lines as vktm prints them: each followed by a line break.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

// An error-trade file line holding the record of `f`, with the tail " :demo".
inline std::string ErrorTradeLine(const vktm::sim::TradeFields& f) {
    std::string line = "0001: ";
    for (uint8_t b : vktm::sim::MakeTradeRecord(f)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", b);
        line += pair;
    }
    line.pop_back();
    return line + " :demo";
}

}  // namespace testsupport
