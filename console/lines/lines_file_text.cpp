#include "lines_file_text.h"

#include "address_list.h"

namespace {

std::string Baud(int baud) {
    return baud > 0 ? "@" + std::to_string(baud) : std::string();
}

}  // namespace

std::string LinkText(const LineSpec& line) {
    std::string link;
    switch (line.kind) {
        case LineSpec::Kind::Serial:
            link = "serial:" + std::to_string(line.port) + Baud(line.baud);
            break;
        case LineSpec::Kind::Device:
            link = line.device + Baud(line.baud);
            break;
        case LineSpec::Kind::Converter:
            link = "tcp://" + line.ip + ":" + std::to_string(line.tcpPort);
            break;
        case LineSpec::Kind::Rfc2217:
            link = "rfc2217://" + line.ip + ":" + std::to_string(line.tcpPort) + Baud(line.baud);
            break;
    }
    if (!line.lineOptions.empty())
        link += "," + line.lineOptions;
    const auto text = [](const std::optional<int>& value) {
        return value ? std::optional(std::to_string(*value)) : std::nullopt;
    };
    return JoinLookupItems({link, text(line.manager), text(line.equipmentPort)});
}

std::string LineRowText(const LineSpec& line) {
    return line.name + " " + LinkText(line) + " " + AddressListText(line.addresses);
}

std::string LinesFileText(const std::vector<LineSpec>& lines) {
    std::string text;
    for (const LineSpec& line : lines)
        text += LineRowText(line) + "\n";
    return text;
}
