// Where a presenter reads the link settings from: the main window's fields, or the options of
// the command-line tool. Fields are texts, converted the way dialog fields are read.
#pragma once

#include <string>

class LinkSettings {
  public:
    virtual ~LinkSettings() = default;

    // True for a serial port, false for the network serial converter.
    virtual bool SerialMode() const = 0;
    virtual std::string PortText() const = 0;  // serial port number
    // The device path the user named the serial line by; empty when a port number was given
    // (PortText is then the user's own, not one the run bound to the path).
    virtual std::string DevicePathText() const { return {}; }
    virtual std::string BaudText() const = 0;
    virtual std::string IpAddressText() const = 0;  // "A.B.C.D"
    virtual std::string TcpPortText() const = 0;
    // Not serial: true when the server at the address speaks RFC 2217 (the address may then
    // be a host name), false for the network serial converter.
    virtual bool Rfc2217Mode() const { return false; }
    // What sits between the PC and the bus (echo, RS-485 mode), in the text form of
    // trelkon/line_options.h; empty: the defaults.
    virtual std::string LineOptionsText() const { return {}; }
};
