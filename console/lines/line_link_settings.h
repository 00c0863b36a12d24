// The link settings of one line of a lines file, in the form of the window's fields.
#pragma once

#include <string>

#include "lines_file.h"
#include "link_settings.h"

class LineLinkSettings : public LinkSettings {
  public:
    // `port` is the serial port number the line is opened by (for a device path, one
    // mapped to it); `baud` is used when the line gives none.
    // `lineOptions` are the run's; the line's own override only the settings they give.
    LineLinkSettings(const LineSpec& line, int port, int baud, const std::string& lineOptions = {})
        : line_(line),
          port_(port),
          baud_(line.baud ? line.baud : baud),
          lineOptions_(LineOptionsOfRow(lineOptions, line.lineOptions)) {}

    bool SerialMode() const override {
        return line_.kind != LineSpec::Kind::Converter && line_.kind != LineSpec::Kind::Rfc2217;
    }
    bool Rfc2217Mode() const override { return line_.kind == LineSpec::Kind::Rfc2217; }
    std::string PortText() const override { return std::to_string(port_); }
    std::string DevicePathText() const override {
        return line_.kind == LineSpec::Kind::Device ? line_.device : std::string();
    }
    std::string BaudText() const override { return std::to_string(baud_); }
    std::string IpAddressText() const override { return line_.ip; }
    std::string TcpPortText() const override { return std::to_string(line_.tcpPort); }
    std::string LineOptionsText() const override { return lineOptions_; }

  private:
    const LineSpec& line_;
    int port_;
    int baud_;
    std::string lineOptions_;
};
