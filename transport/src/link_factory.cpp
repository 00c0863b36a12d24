/*
 * Maps the two link property values to a LinkKind and builds a closed ByteLink of that kind;
 * LinkKindName gives the matching trace label.
 */
#include "link_factory.h"

#include "converter_link.h"
#include "port_links.h"
#include "rfc2217_link.h"
#include "trelkon/interfaces.h"

namespace trelkon {

LinkKind LinkKindFor(long port_value, long tcp_port_value) {
    if (!ConverterLink::IsAddress(port_value))
        return LinkKind::Serial;
    // Only the top 16 bits of the TCP port value are compared with those of IPPORT_RFC2217; any
    // other value there gives a converter link.
    if ((tcp_port_value >> 16) == (IPPORT_RFC2217 >> 16))
        return LinkKind::Rfc2217;
    return LinkKind::Converter;
}

const char* LinkKindName(LinkKind kind) {
    switch (kind) {
        case LinkKind::Serial:
            return "serial";
        case LinkKind::Converter:
            return "converter";
        case LinkKind::Rfc2217:
            return "rfc2217";
    }
    return "";
}

std::unique_ptr<ByteLink> MakeByteLink(LinkKind kind, std::shared_ptr<SerialDevice> device) {
    switch (kind) {
        case LinkKind::Serial:
            return std::make_unique<SerialByteLink>(std::move(device));
        case LinkKind::Converter:
            return std::make_unique<ConverterByteLink>();
        case LinkKind::Rfc2217:
            return std::make_unique<Rfc2217Link>();
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

}  // namespace trelkon
