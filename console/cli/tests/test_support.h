// What the command-line and window tests share: a scratch folder for files the test writes,
// vktm's output as lines, sample file contents and trade records, and a line of an error-trade
// file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/terminal_state.h"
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

// The consumption record both faces show: 15.23 yuan, 484.77 left, card 100044.
inline vktm::sim::TradeFields SomeTrade() {
    vktm::sim::TradeFields f;
    f.type = 0x01;
    f.cardNumber = 100044;
    f.cardSerial = 0xA1B2C3D4;
    f.amountCents = 1523;
    f.balanceCents = 48477;
    f.time = vktm::sim::CivilTime{2024, 1, 15, 10, 20, 30};
    f.serial = 7;
    return f;
}

// A category a terminal holds; its line reads
// "卡底金为：12.50\t\t日限制金额为：100.00\t日限制次数为：5".
inline vktm::sim::Category SomeCategory() {
    vktm::sim::Category c;
    c.baseMoneyCents = 1250;
    c.dailyLimitCents = 10000;
    c.dailyLimitCount = 5;
    return c;
}

// A consumption of terminal 1 that the database tests book, for any card and serial.
inline vktm::sim::TradeFields BookableTrade(uint32_t card, uint16_t serial) {
    vktm::sim::TradeFields f;
    f.cardNumber = card;
    f.terminal = 1;
    f.cardSerial = 9;
    f.amountCents = 1523;
    f.balanceCents = 48477;
    f.time = vktm::sim::CivilTime{2024, 1, 15, 10, 20, 30};
    f.serial = serial;
    return f;
}

// Bytes 0, 1, 2, ... from `seed` (mod 251, so no block repeats another by accident).
inline std::vector<uint8_t> Counting(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i + seed) % 251);
    return b;
}

// A WAV file whose header gives `dataLength` bytes of sound, followed by `trailing` bytes
// outside it.
inline std::vector<uint8_t> Wav(uint32_t dataLength, size_t trailing = 0) {
    std::vector<uint8_t> b = Counting(44 + dataLength + trailing, 3);
    for (int i = 0; i < 4; ++i)
        b[40 + i] = static_cast<uint8_t>(dataLength >> (8 * i));
    return b;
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
