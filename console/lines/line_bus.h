// Which bus a row of a lines file reaches, however its link is spelled: two workers on one bus
// would take each other's connection over.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lines_file.h"
#include "link_settings.h"
#include "trelkon/port_resolution.h"

struct LineBus {
    std::string key;    // equal for two rows exactly when they reach one bus
    std::string shown;  // what the bus is, for a message: "127.0.1.10:20010", "/dev/pts/4"
};

class LineBusFinder {
  public:
    explicit LineBusFinder(HostLookup lookup) : lookup_(lookup) {}

    // A converter or RFC 2217 link: the TCP endpoint it connects to, its address read as the
    // link reads it. A port number or a device path: the device node it opens.
    LineBus Of(const LineSpec& line);

  private:
    std::string Host(const std::string& host);

    HostLookup lookup_;
    std::optional<trelkon::PortResolver> ports_;  // read on the first port number
    std::map<std::string, std::string> hosts_;    // looked up once each
};

// The line (as a lines file would list it) that the link settings open, for telling whether a
// line of a run is the bus another link works on; none when the settings name no link.
std::optional<LineSpec> LineOfLink(const LinkSettings& link);
