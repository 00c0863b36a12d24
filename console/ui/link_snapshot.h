// The link settings of the main window as read on the GUI thread when an action starts; the
// worker's presenters read this copy, never the widgets.
#pragma once

#include <string>

#include "link_settings.h"
#include "trelkon/line_options.h"

struct LinkSnapshot : LinkSettings {
    bool serial = true;
    std::string port;
    std::string baud;
    std::string ip;
    std::string tcpPort;
    bool rfc2217 = false;       // the server at the address speaks RFC 2217, not a converter
    trelkon::LineOptions line;  // "串口设置…"

    bool SerialMode() const override { return serial; }
    std::string PortText() const override { return port; }
    std::string BaudText() const override { return baud; }
    std::string IpAddressText() const override { return ip; }
    std::string TcpPortText() const override { return tcpPort; }
    bool Rfc2217Mode() const override { return !serial && rfc2217; }
    // A network link drives no RTS line of its own; only the echo of the bus behind a
    // converter or server reaches it.
    std::string LineOptionsText() const override {
        if (serial)
            return trelkon::FormatLineOptions(line);
        trelkon::LineOptions echoOnly;
        echoOnly.echo = line.echo;
        return trelkon::FormatLineOptions(echoOnly);
    }
};
