// The link fields (port number, baud rate, address, TCP port) checked before the link opens:
// a value the link cannot take must not become another one (257 the port 1, 85549 the TCP
// port 20013 of an RFC 2217 server).
#pragma once

#include <string>

#include "link_settings.h"

// The ranges, shared with the window's remembered values and the command line.
inline constexpr int kMaxSerialPort = 255;
inline constexpr int kMaxBaud = 4000000;
inline constexpr int kMaxTcpPort = 65535;

// The line refusing the fields of the chosen link ("端口超出范围（1–65535）：85549"); empty
// when they are usable. The baud rate is not read when `baudOverridden`.
std::string LinkFieldsRefusal(const LinkSettings& settings, bool baudOverridden);
