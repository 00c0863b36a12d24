#include "link_url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <stdexcept>

#include "translated.h"

bool IsRfc2217Url(std::string_view text) {
    return text.substr(0, kRfc2217Scheme.size()) == kRfc2217Scheme;
}

Rfc2217Url ParseRfc2217Url(std::string_view text) {
    const auto bad = [&](const std::string& why) {
        return std::invalid_argument(
            TextFormat(_("the link must be rfc2217://HOST[:PORT] (%s): '%s'"), why.c_str(),
                       std::string(text).c_str()));
    };
    if (!IsRfc2217Url(text))
        throw bad(_("no rfc2217:// in front"));
    Rfc2217Url url;
    std::string_view rest = text.substr(kRfc2217Scheme.size());
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
        // from_chars must use up the whole port text, so "2217x" is refused, and so are 0 and
        // 65536.
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || url.port < 1 ||
            url.port > 65535)
            throw bad(_("PORT from 1 to 65535"));
        rest = rest.substr(0, colon);
    }
    if (rest.empty() || rest.find_first_of("/@ ") != std::string_view::npos)
        throw bad(_("no HOST"));
    url.host = rest;
    return url;
}

std::string ResolveIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only the first IPv4 result is used; a failed lookup or an empty result gives the empty text.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    return ok ? text : std::string();
}
