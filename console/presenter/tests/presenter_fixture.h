// A presenter with a log that keeps its lines, in serial mode on port 1, never opened.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_download_presenter.h"
#include "runtime/com.h"

// Keeps each appended line in order, so a test can compare the whole log at once; tests clear
// `lines` themselves between steps.
class KeptLog : public LogSink {
  public:
    void Append(std::string_view line) override {
        lines.emplace_back(line);
        // The line is stored before `seen` runs, so a callback reacting to it (one that cancels a
        // download) finds it already in `lines`; an empty function is skipped.
        if (seen)
            seen(lines.back());
    }
    std::vector<std::string> lines;
    std::function<void(const std::string&)> seen;  // called with each line as it arrives
};

class SerialPortOne : public LinkSettings {
  public:
    bool SerialMode() const override { return true; }
    std::string PortText() const override { return "1"; }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return ""; }
    std::string TcpPortText() const override { return "1001"; }
};

class PresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        session_ = std::make_unique<LinkSession>();
        page_ = std::make_unique<CFileDownloadPresenter>(settings_, log_, *session_);
    }
    // The page is destroyed before the session it holds by reference, and both before
    // CoUninitialize.
    void TearDown() override {
        page_.reset();
        session_.reset();
        CoUninitialize();
    }

    SerialPortOne settings_;
    KeptLog log_;
    std::unique_ptr<LinkSession> session_;
    std::unique_ptr<CFileDownloadPresenter> page_;
};
