#include "line_bus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "field_values.h"

namespace {

LineBus Endpoint(const std::string& address, int port) {
    const std::string endpoint = address + ":" + std::to_string(port);
    return {"tcp " + endpoint, endpoint};
}

// The converter link packs the address from decimal parts, so 010 is ten.
std::string ConverterAddress(const std::string& ip) {
    const uint32_t a = PackIpAddress(ip);
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
           std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The node's device number, so aliases, by-id links and a port's pseudo-terminal all meet; a
// path with nothing behind it yet is compared as written, tidied.
LineBus Device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            return {"rdev " + std::to_string(st.st_rdev), path};
        return {"node " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino), path};
    }
    return {"path " + std::filesystem::path(path).lexically_normal().string(), path};
}

}  // namespace

LineBus LineBusFinder::Of(const LineSpec& line) {
    switch (line.kind) {
        case LineSpec::Kind::Serial: {
            // The link's own rule (VKTM_COM<N>, the map, the binding, the default); while the
            // map is bad no port opens at all, and the number stands for itself.
            if (!ports_)
                ports_.emplace();
            const trelkon::PortDevice device = ports_->Resolve(line.port);
            if (!device.problem.empty() || device.path.empty()) {
                const std::string port = "serial:" + std::to_string(line.port);
                return {port, port};
            }
            return Device(device.path);
        }
        case LineSpec::Kind::Device:
            return Device(line.device);
        case LineSpec::Kind::Converter:
            return Endpoint(ConverterAddress(line.ip), line.tcpPort);
        case LineSpec::Kind::Rfc2217:
            return Endpoint(Host(line.ip), line.tcpPort);
    }
    return {};
}

// A name the lookup does not answer is still one host whatever its case.
std::string LineBusFinder::Host(const std::string& host) {
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto known = hosts_.find(name);
    if (known != hosts_.end())
        return known->second;
    std::string address = lookup_ ? lookup_(host) : std::string();
    if (address.empty())
        address = name;
    return hosts_.emplace(name, std::move(address)).first->second;
}

std::optional<LineSpec> LineOfLink(const LinkSettings& link) {
    LineSpec line;
    if (link.SerialMode()) {
        line.kind = LineSpec::Kind::Serial;
        line.port = DialogInt(link.PortText());
        if (line.port < 1 || line.port > 255)
            return std::nullopt;
        return line;
    }
    line.kind = link.Rfc2217Mode() ? LineSpec::Kind::Rfc2217 : LineSpec::Kind::Converter;
    line.ip = link.IpAddressText();
    line.tcpPort = DialogInt(link.TcpPortText());
    if (line.ip.empty())
        return std::nullopt;
    return line;
}
