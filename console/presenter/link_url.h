// A line reached through a terminal server speaking RFC 2217: rfc2217://HOST[:PORT].
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";
// No port is registered for the protocol; this one is used when none is given.
inline constexpr int kRfc2217DefaultPort = 2217;

struct Rfc2217Url {
    std::string host;  // a name or A.B.C.D
    int port = kRfc2217DefaultPort;
};

bool IsRfc2217Url(std::string_view text);
// Throws std::invalid_argument naming what is wrong.
Rfc2217Url ParseRfc2217Url(std::string_view text);
// The host's IPv4 address as A.B.C.D (names are looked up); empty when it has none.
std::string ResolveIpv4(const std::string& host);
