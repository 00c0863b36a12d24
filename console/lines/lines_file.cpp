#include "lines_file.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>
#include <stdexcept>

#include "link_url.h"
#include "trelkon/line_options.h"

namespace {

int Number(std::string_view text, int min, int max, const char* what) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        throw std::invalid_argument(std::string(what) + " must be " + std::to_string(min) + " to " +
                                    std::to_string(max) + ": '" + std::string(text) + "'");
    return value;
}

// "TEXT@BAUD": the text and the baud rate (0 when none is given).
std::pair<std::string, int> SplitBaud(const std::string& text) {
    const auto at = text.rfind('@');
    if (at == std::string::npos)
        return {text, 0};
    return {text.substr(0, at),
            Number(std::string_view(text).substr(at + 1), 1, 4000000, "the baud rate")};
}

void ParseLink(const std::string& linkWithOptions, LineSpec& spec, int defaultTcpPort) {
    // What sits between the PC and the bus follows the link: ",echo=on,rs485".
    const auto comma = linkWithOptions.find(',');
    const std::string link = linkWithOptions.substr(0, comma);
    if (comma != std::string::npos) {
        std::string error;
        const auto options =
            trelkon::ParseLineOptions(std::string_view(linkWithOptions).substr(comma + 1), &error);
        if (!options)
            throw std::invalid_argument(error);
        spec.lineOptions = trelkon::FormatLineOptions(*options);
    }
    if (link.rfind("tcp://", 0) == 0) {
        spec.kind = LineSpec::Kind::Converter;
        std::string rest = link.substr(6);
        const auto colon = rest.find(':');
        spec.tcpPort = colon == std::string::npos ? defaultTcpPort
                                                  : Number(std::string_view(rest).substr(colon + 1),
                                                           1, 65535, "the TCP port");
        spec.ip = rest.substr(0, colon);
        std::istringstream parts(spec.ip);
        std::string part;
        int count = 0;
        while (std::getline(parts, part, '.'))
            Number(part, count == 0 ? 1 : 0, 255, "each part of the IPv4 address"), ++count;
        if (count != 4 || spec.ip.back() == '.')
            throw std::invalid_argument("the converter address must be A.B.C.D: '" + spec.ip + "'");
    } else if (IsRfc2217Url(link)) {
        spec.kind = LineSpec::Kind::Rfc2217;
        const auto [url, baud] = SplitBaud(link);
        const Rfc2217Url parsed = ParseRfc2217Url(url);
        spec.ip = parsed.host;
        spec.tcpPort = parsed.port;
        spec.baud = baud;
    } else if (link.rfind("serial:", 0) == 0) {
        spec.kind = LineSpec::Kind::Serial;
        const auto [port, baud] = SplitBaud(link.substr(7));
        spec.port = Number(port, 1, 255, "the serial port number");
        spec.baud = baud;
    } else if (link.rfind("/dev/", 0) == 0) {
        spec.kind = LineSpec::Kind::Device;
        const auto [device, baud] = SplitBaud(link);
        spec.device = device;
        spec.baud = baud;
    } else {
        throw std::invalid_argument(
            "the link must be tcp://A.B.C.D[:PORT], rfc2217://HOST[:PORT][@BAUD], "
            "serial:N[@BAUD] or /dev/...[@BAUD]: '" +
            link + "'");
    }
}

std::string LinkKey(const LineSpec& s) {
    switch (s.kind) {
        case LineSpec::Kind::Serial:
            return "serial:" + std::to_string(s.port);
        case LineSpec::Kind::Device:
            return s.device;
        case LineSpec::Kind::Converter:
            return s.ip + ":" + std::to_string(s.tcpPort);
        case LineSpec::Kind::Rfc2217:
            return std::string(kRfc2217Scheme) + s.ip + ":" + std::to_string(s.tcpPort);
    }
    return {};
}

}  // namespace

std::vector<int> ParseAddressList(const std::string& text) {
    std::vector<int> addresses;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto dash = item.find('-');
        const int from = Number(std::string_view(item).substr(0, dash), 0, 255, "an address");
        const int to = dash == std::string::npos
                           ? from
                           : Number(std::string_view(item).substr(dash + 1), 0, 255, "an address");
        if (to < from)
            throw std::invalid_argument("an address range must not end before it starts: '" + item +
                                        "'");
        for (int a = from; a <= to; ++a) {
            if (std::find(addresses.begin(), addresses.end(), a) != addresses.end())
                throw std::invalid_argument("address " + std::to_string(a) + " is listed twice");
            addresses.push_back(a);
        }
    }
    if (addresses.empty() || text.back() == ',')
        throw std::invalid_argument("the addresses must be numbers and ranges like 1-12,15: '" +
                                    text + "'");
    return addresses;
}

std::vector<LineSpec> ReadLinesFile(std::istream& in, int defaultTcpPort) {
    std::vector<LineSpec> lines;
    std::set<std::string> names, links;
    std::string text;
    for (int row = 1; std::getline(in, text); ++row) {
        const auto hash = text.find('#');
        if (hash != std::string::npos)
            text.resize(hash);
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        const auto bad = [&](const std::string& why) {
            return LinesFileError("row " + std::to_string(row) + ": " + why);
        };
        if (w.size() != 3)
            throw bad("expected NAME LINK ADDRESSES, got '" + text + "'");
        LineSpec spec;
        spec.row = row;
        spec.name = w[0];
        try {
            ParseLink(w[1], spec, defaultTcpPort);
            spec.addresses = ParseAddressList(w[2]);
        } catch (const std::invalid_argument& e) {
            throw bad(e.what());
        }
        if (!names.insert(spec.name).second)
            throw bad("the line name '" + spec.name + "' is used twice");
        // Two workers on one bus would corrupt each other's exchanges.
        if (!links.insert(LinkKey(spec)).second)
            throw bad("the link '" + w[1] + "' is listed twice");
        lines.push_back(std::move(spec));
    }
    if (lines.empty())
        throw LinesFileError("the lines file lists no line");
    return lines;
}
