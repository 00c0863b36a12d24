// Which way of reaching the line the link properties name, and the byte link for it.
#pragma once

#include <memory>

#include "byte_link.h"
#include "serial_device.h"

namespace trelkon {

enum class LinkKind {
    Serial,     // a local serial port, by number
    Converter,  // a serial converter on the network
    Rfc2217,    // a terminal server speaking RFC 2217
};

// The kind for an lComPort value and an IPPort value: a port value whose most significant
// byte is not 0 is an IPv4 address, and IPPORT_RFC2217 in the TCP port value asks for RFC 2217
// there; anything else is a serial port number.
LinkKind LinkKindFor(long port_value, long tcp_port_value);

// "serial", "converter" or "rfc2217", as the line facts name it.
const char* LinkKindName(LinkKind kind);

// A closed link of that kind; a serial one makes its calls through `device`.
std::unique_ptr<ByteLink> MakeByteLink(LinkKind kind, std::shared_ptr<SerialDevice> device);

}  // namespace trelkon
