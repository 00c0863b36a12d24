// The link settings of the command line, in the form of the window's fields.
#pragma once

#include "cli_options.h"
#include "link_settings.h"

class CliLinkSettings : public LinkSettings {
  public:
    explicit CliLinkSettings(const CliOptions& options) : o_(options) {}

    bool SerialMode() const override { return o_.ip.empty(); }
    std::string PortText() const override { return o_.port; }
    std::string BaudText() const override { return o_.baud; }
    std::string IpAddressText() const override { return o_.ip; }
    std::string TcpPortText() const override { return o_.tcpPort; }

  private:
    const CliOptions& o_;
};
