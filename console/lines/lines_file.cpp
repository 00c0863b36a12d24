#include "lines_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "field_values.h"
#include "line_bus.h"
#include "translated.h"
#include "trelkon/line_options.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kManagerItem = "manager";
constexpr std::string_view kEquipmentPortItem = "equipment-port";
constexpr const char* kTooLarge = N_("the lines file is larger than 4 MB");
static_assert(kMaxLinesFileBytes == 4u << 20, "kTooLarge names the bound");

// "TEXT@BAUD": the text and the baud rate (0 when none is given).
std::pair<std::string, int> SplitBaud(const std::string& text) {
    const auto at = text.rfind('@');
    if (at == std::string::npos)
        return {text, 0};
    return {text.substr(0, at),
            NumberInRange(std::string_view(text).substr(at + 1), 1, 4000000, _("the baud rate"))};
}

// The settings a row's options text gives, each written once in its normal form; the ones
// it leaves out stay the run's. The text has been checked whole already.
std::string RowOptionsText(std::string_view text) {
    std::string echo, rts;  // the driving of RTS is one setting: rs485 or rts-toggle
    for (const std::string_view item : trelkon::line_options_detail::Split(text, ',')) {
        trelkon::LineOptions one;
        if (item.empty() || !trelkon::ApplyLineOption(item, &one, nullptr))
            continue;
        if (item.substr(0, item.find('=')) == "echo")
            echo = std::string("echo=") + trelkon::EchoModeName(one.echo);
        else if (one.rs485.enabled)
            rts = "rs485=" + trelkon::FormatRs485Mode(one.rs485);
        else
            rts = "rts-toggle";
    }
    return echo + (!echo.empty() && !rts.empty() ? "," : "") + rts;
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
        spec.lineOptions = RowOptionsText(std::string_view(linkWithOptions).substr(comma + 1));
    }
    if (link.rfind("tcp://", 0) == 0) {
        spec.kind = LineSpec::Kind::Converter;
        std::string rest = link.substr(6);
        const auto colon = rest.find(':');
        spec.tcpPort = colon == std::string::npos
                           ? defaultTcpPort
                           : NumberInRange(std::string_view(rest).substr(colon + 1), 1, 65535,
                                           _("the TCP port"));
        spec.ip = rest.substr(0, colon);
        std::istringstream parts(spec.ip);
        std::string part;
        int count = 0;
        while (std::getline(parts, part, '.'))
            NumberInRange(part, count == 0 ? 1 : 0, 255, _("each part of the IPv4 address")),
                ++count;
        // More than three digits or a sign would leave the link no address to connect to.
        if (count != 4 || spec.ip.back() == '.' || PackIpAddress(spec.ip) == 0)
            throw std::invalid_argument(
                TextFormat(_("the converter address must be A.B.C.D: '%s'"), spec.ip.c_str()));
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
        spec.port = NumberInRange(port, 1, 255, _("the serial port number"));
        spec.baud = baud;
    } else if (link.rfind("/dev/", 0) == 0) {
        spec.kind = LineSpec::Kind::Device;
        const auto [device, baud] = SplitBaud(link);
        spec.device = device;
        spec.baud = baud;
    } else {
        throw std::invalid_argument(
            TextFormat(_("the link must be tcp://A.B.C.D[:PORT], rfc2217://HOST[:PORT][@BAUD], "
                         "serial:N[@BAUD] or /dev/...[@BAUD]: '%s'"),
                       link.c_str()));
    }
}

std::vector<LineSpec> ReadRows(std::string bytes, int defaultTcpPort, HostLookup lookup) {
    if (std::string_view(bytes).substr(0, kByteOrderMark.size()) == kByteOrderMark)
        bytes.erase(0, kByteOrderMark.size());
    std::istringstream in(std::move(bytes));
    std::vector<LineSpec> lines;
    LinesListing listing(lookup);
    std::string text;
    for (int row = 1; std::getline(in, text); ++row) {
        const SplitRow split = SplitLinesRow(text);
        const std::vector<std::string>& w = split.fields;
        if (w.empty())
            continue;
        try {
            if (w.size() != 3) {
                // The row without its comment.
                throw LinesRowError(LinesRowError::Field::Row,
                                    TextFormat(_("expected NAME LINK ADDRESSES, got '%s'"),
                                               text.substr(0, split.comment).c_str()));
            }
            LineSpec spec = ParseLinesRow(LinesRow{w[0], w[1], w[2]}, row, defaultTcpPort);
            listing.Add(spec, w[1]);
            lines.push_back(std::move(spec));
        } catch (const LinesRowError& e) {
            throw LinesFileError(TextFormat(_("row %d: %s"), row, e.what()));
        }
    }
    if (lines.empty())
        throw LinesFileError(_("the lines file lists no line"));
    return lines;
}

// All that `read` gives (a count, 0 at the end, -1 on error); more than the bound is refused
// as soon as it arrives, so a device that never ends cannot fill the memory.
template <class Read>
std::string ReadBounded(Read read) {
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const long got = read(chunk, sizeof chunk);
        if (got < 0)
            throw LinesFileError(TextFormat(_("cannot read the lines file: %s"),
                                            errno ? std::strerror(errno) : _("read error")));
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<size_t>(got) > kMaxLinesFileBytes)
            throw LinesFileTooLarge();
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

// Names what is wrong with a file that is not a regular one.
std::string NotRegularText(mode_t mode) {
    const char* what = S_ISDIR(mode)                    ? _("a folder")
                       : S_ISCHR(mode) || S_ISBLK(mode) ? _("a device")
                       : S_ISFIFO(mode)                 ? _("a pipe")
                       : S_ISSOCK(mode)                 ? _("a socket")
                                                        : _("of another kind");
    return TextFormat(_("the lines file must be a regular file, not %s"), what);
}

// An equipment lookup item after a link: which one, and its value as spelled.
struct LookupItem {
    std::string_view name;
    std::string value;
};

// SplitLookupItems, with every lookup item in its order in `all`, so that each can be checked.
LinkLookupItems SplitLookupItems(const std::string& link, std::vector<LookupItem>* all) {
    LinkLookupItems items;
    const auto comma = link.find(',');
    items.link = link.substr(0, comma);
    if (comma == std::string::npos)
        return items;
    for (const std::string_view item :
         trelkon::line_options_detail::Split(std::string_view(link).substr(comma + 1), ',')) {
        // "manager" alone is the item without its value, which the reader refuses.
        const auto equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        std::string value(equals == std::string_view::npos ? std::string_view{}
                                                           : item.substr(equals + 1));
        if (name != kManagerItem && name != kEquipmentPortItem) {
            items.link += "," + std::string(item);
            continue;
        }
        (name == kManagerItem ? items.manager : items.equipmentPort) = value;
        if (all)
            all->push_back(
                {name == kManagerItem ? kManagerItem : kEquipmentPortItem, std::move(value)});
    }
    return items;
}

}  // namespace

SplitRow SplitLinesRow(const std::string& text) {
    // A line feed inside a field would end the row when written.
    constexpr const char* kBlanks = " \t\r\v\f\n";
    SplitRow split;
    split.comment = text.size();
    for (size_t at = text.find_first_not_of(kBlanks); at != std::string::npos;
         at = text.find_first_not_of(kBlanks, at)) {
        if (text[at] == '#') {
            split.comment = at;
            break;
        }
        const size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
        split.fields.push_back(text.substr(at, end - at));
        split.end = at = end;
    }
    return split;
}

LinkLookupItems SplitLookupItems(const std::string& link) {
    return SplitLookupItems(link, nullptr);
}

std::string JoinLookupItems(const LinkLookupItems& items) {
    std::string link = items.link;
    if (items.manager)
        link += "," + std::string(kManagerItem) + "=" + *items.manager;
    if (items.equipmentPort)
        link += "," + std::string(kEquipmentPortItem) + "=" + *items.equipmentPort;
    return link;
}

int LookupItemValue(LinesRowError::Field field, const std::string& text) {
    try {
        return field == LinesRowError::Field::Manager
                   ? NumberInRange(text, 0, std::numeric_limits<int>::max(),
                                   _("the manager machine number"))
                   : NumberInRange(text, 1, 255, _("the equipment's serial port number"));
    } catch (const std::invalid_argument& e) {
        throw LinesRowError(field, e.what());
    }
}

LineSpec ParseLinesRow(const LinesRow& fields, int row, int defaultTcpPort) {
    using Field = LinesRowError::Field;
    for (const auto& [field, text] :
         {std::pair{Field::Name, &fields.name}, std::pair{Field::Link, &fields.link},
          std::pair{Field::Addresses, &fields.addresses}}) {
        const std::vector<std::string> split = SplitLinesRow(*text).fields;
        if (split.size() != 1 || split[0] != *text) {
            const std::string shown = fields.name + " " + fields.link + " " + fields.addresses;
            throw LinesRowError(
                field, TextFormat(_("expected NAME LINK ADDRESSES, got '%s'"), shown.c_str()));
        }
    }
    LineSpec spec;
    spec.row = row;
    spec.name = fields.name;
    std::vector<LookupItem> lookup;
    try {
        ParseLink(SplitLookupItems(fields.link, &lookup).link, spec, defaultTcpPort);
    } catch (const std::invalid_argument& e) {
        throw LinesRowError(Field::Link, e.what());
    }
    // Each one checked, as the line options are; the last of a kind counts.
    for (const LookupItem& item : lookup) {
        if (item.name == kManagerItem)
            spec.manager = LookupItemValue(Field::Manager, item.value);
        else
            spec.equipmentPort = LookupItemValue(Field::EquipmentPort, item.value);
    }
    try {
        spec.addresses = ParseAddressList(fields.addresses);
    } catch (const std::invalid_argument& e) {
        throw LinesRowError(Field::Addresses, e.what());
    }
    return spec;
}

LinesListing::LinesListing(HostLookup lookup) : finder_(std::make_unique<LineBusFinder>(lookup)) {}

LinesListing::~LinesListing() = default;

void LinesListing::Add(const LineSpec& line, const std::string& link) {
    if (names_.count(line.name))
        throw LinesRowError(LinesRowError::Field::Name,
                            TextFormat(_("the line name '%s' is used twice"), line.name.c_str()));
    const LineBus bus = finder_->Of(line);
    const auto [first, added] = buses_.emplace(bus.key, Listed{line.row, link});
    if (!added)
        throw LinesRowError(
            LinesRowError::Field::Link,
            TextFormat(_("the link '%s' is listed twice: row %d '%s' reaches the same bus (%s)"),
                       link.c_str(), first->second.row, first->second.link.c_str(),
                       bus.shown.c_str()));
    names_.insert(line.name);
}

LinesFileError LinesFileTooLarge() {
    return LinesFileError(_(kTooLarge));
}

std::vector<LineSpec> ReadLinesText(std::string bytes, int defaultTcpPort, HostLookup lookup) {
    return ReadRows(std::move(bytes), defaultTcpPort, lookup);
}

std::vector<LineSpec> ReadLinesFile(std::istream& in, int defaultTcpPort, HostLookup lookup) {
    std::string bytes = ReadBounded([&in](char* to, size_t size) -> long {
        errno = 0;
        in.read(to, static_cast<std::streamsize>(size));
        if (in.bad() && errno == EISDIR)  // a file stream opens a folder, then fails to read
            throw LinesFileError(NotRegularText(S_IFDIR));
        if (in.bad())
            return -1;
        return static_cast<long>(in.gcount());
    });
    return ReadRows(std::move(bytes), defaultTcpPort, lookup);
}

std::string LoadLinesFileBytes(const std::string& path) {
    const auto cannot = [] {
        return LinesFileError(
            TextFormat(_("cannot read the lines file: %s"), std::strerror(errno)));
    };
    // Looked at before it is opened: opening a device or a pipe can block or act on it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw cannot();
    if (!S_ISREG(st.st_mode))
        throw LinesFileError(NotRegularText(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > kMaxLinesFileBytes)
        throw LinesFileTooLarge();
    // Non-blocking, in case it was swapped for a pipe since; checked again once open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannot();
    std::string bytes;
    try {
        if (::fstat(fd, &st) != 0)
            throw cannot();
        if (!S_ISREG(st.st_mode))
            throw LinesFileError(NotRegularText(st.st_mode));
        bytes = ReadBounded([fd](char* to, size_t size) -> long {
            for (;;) {
                const ssize_t got = ::read(fd, to, size);
                if (got >= 0 || errno != EINTR)
                    return static_cast<long>(got);
            }
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return bytes;
}

std::vector<LineSpec> LoadLinesFile(const std::string& path, int defaultTcpPort) {
    return ReadRows(LoadLinesFileBytes(path), defaultTcpPort, ResolveIpv4);
}

std::string LineOptionsOfRow(const std::string& runOptions, const std::string& rowOptions) {
    auto options = trelkon::ParseLineOptions(runOptions).value_or(trelkon::LineOptions{});
    for (const std::string_view item : trelkon::line_options_detail::Split(rowOptions, ',')) {
        trelkon::LineOptions one;
        if (item.empty() || !trelkon::ApplyLineOption(item, &one, nullptr))
            continue;
        if (item.substr(0, item.find('=')) == "echo") {
            options.echo = one.echo;
        } else {
            options.rs485 = one.rs485;
            options.rtsToggle = one.rtsToggle;
        }
    }
    return trelkon::FormatLineOptions(options);
}
