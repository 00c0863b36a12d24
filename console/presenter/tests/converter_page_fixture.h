// A file-download page on the simulated line reached through its converter over loopback,
// with terminal 1 polled, as after the operator's first poll.
#pragma once

#include <memory>
#include <string>

#include "presenter_fixture.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "test_support.h"

// Copies the converter's address, so the settings outlive a converter a test takes away.
class ConverterAt : public LinkSettings {
  public:
    explicit ConverterAt(const vktm::sim::ConverterEndpoint& c)
        : ip_(c.Ip()), tcpPort_(std::to_string(c.TcpPort())) {}
    bool SerialMode() const override { return false; }
    std::string PortText() const override { return "1"; }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return ip_; }
    std::string TcpPortText() const override { return tcpPort_; }

  private:
    std::string ip_, tcpPort_;
};

class ConverterPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        line_ = std::make_shared<vktm::sim::Line>();
        converter_ = vktm::sim::ConverterEndpoint::OnFreeLoopback(line_);
        settings_ = std::make_unique<ConverterAt>(*converter_);
        session_ = std::make_unique<LinkSession>();
        page_ = std::make_unique<CFileDownloadPresenter>(*settings_, log_, *session_);
        ASSERT_EQ(page_->RunLinked([&] { return page_->QueryState(1); }), 1);
        log_.lines.clear();
    }
    void TearDown() override {
        page_.reset();
        session_.reset();
        converter_.reset();
        CoUninitialize();
    }

    std::shared_ptr<vktm::sim::Line> line_;
    std::unique_ptr<vktm::sim::ConverterEndpoint> converter_;
    std::unique_ptr<ConverterAt> settings_;
    KeptLog log_;
    std::unique_ptr<LinkSession> session_;
    std::unique_ptr<CFileDownloadPresenter> page_;
    testsupport::ScratchFolder scratch_;
};
