// The link settings of the command line, in the form of the window's fields.
#pragma once

#include "cli_options.h"
#include "link_settings.h"

// Answers the link settings straight from the options it refers to, so those options must outlive
// it. A --link URL wins over --ip for the address and the TCP port, and serial mode is on only
// when neither is given.
class CliLinkSettings : public LinkSettings {
  public:
    explicit CliLinkSettings(const CliOptions& options) : o_(options) {}

    bool SerialMode() const override { return o_.ip.empty() && !o_.rfc2217; }
    std::string PortText() const override { return o_.port; }
    std::string BaudText() const override { return o_.baud; }
    std::string IpAddressText() const override { return o_.rfc2217 ? o_.rfc2217->host : o_.ip; }
    std::string TcpPortText() const override {
        return o_.rfc2217 ? std::to_string(o_.rfc2217->port) : o_.tcpPort;
    }
    bool Rfc2217Mode() const override { return o_.rfc2217.has_value(); }
    std::string LineOptionsText() const override { return trelkon::FormatLineOptions(o_.line); }

  private:
    const CliOptions& o_;
};
