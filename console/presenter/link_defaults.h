// The link settings a line takes when nothing names them: the main window's fields as first
// shown, vktm's options, and the lines of a lines file (the site window's and vktm --lines').
#pragma once

// The serial port number.
inline constexpr int kDefaultSerialPort = 1;
// The rate of a serial line, and of an RFC 2217 line's port.
inline constexpr int kDefaultBaud = 19200;
// The TCP port of the network serial converter.
inline constexpr int kDefaultTcpPort = 1001;
