// The lines file of a run over many lines: one line (bus) per row, "NAME LINK ADDRESSES".
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "address_list.h"
#include "link_url.h"

struct LineSpec {
    enum class Kind { Serial, Device, Converter, Rfc2217 };

    int row = 0;  // 1-based row in the file, for messages
    std::string name;
    Kind kind = Kind::Serial;
    int port = 0;             // Serial: port number 1 to 255
    std::string device;       // Device: the path
    std::string ip;           // Converter: "A.B.C.D"; Rfc2217: the host
    int tcpPort = 0;          // Converter, Rfc2217
    int baud = 0;             // Serial, Device, Rfc2217: 0 for the run's baud rate
    std::string lineOptions;  // "echo=on,..." after the link, normalised; what it leaves out
                              // is the run's
    // The line's terminals in the card system's Equipment table (",manager=M,equipment-port=P"
    // after the link); none: the run's.
    std::optional<int> manager;
    std::optional<int> equipmentPort;
    std::vector<int> addresses;
};

// A row that cannot be run, or a file that cannot be read; what() names the row or the fault.
struct LinesFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The three fields of a row as the file spells them.
struct LinesRow {
    std::string name;
    std::string link;
    std::string addresses;
    bool operator==(const LinesRow&) const = default;
};

// A row the reader refuses, and which of its fields the refusal is about (Row: not three
// fields; Manager, EquipmentPort: those items of the link). what() is the reader's message without
// the row's number.
struct LinesRowError : LinesFileError {
    enum class Field { Row, Name, Link, Manager, EquipmentPort, Addresses };
    LinesRowError(Field field, const std::string& what) : LinesFileError(what), field(field) {}
    Field field;
};

// A row's link as spelled, parted from the equipment lookup items after it ("manager=M",
// "equipment-port=P"): the rest of the link in its order, and each value as spelled, the last
// when one is given twice (as with the line options). Join puts them back, the two items last.
struct LinkLookupItems {
    std::string link;
    std::optional<std::string> manager;
    std::optional<std::string> equipmentPort;
};
LinkLookupItems SplitLookupItems(const std::string& link);
std::string JoinLookupItems(const LinkLookupItems& items);
// A manager= (`field` Manager) or equipment-port= (EquipmentPort) value as the reader takes
// it; throws LinesRowError for that field.
int LookupItemValue(LinesRowError::Field field, const std::string& text);

// Far beyond any site (a row is some 40 bytes); what is longer is not a lines file.
inline constexpr std::size_t kMaxLinesFileBytes = 4u << 20;

// The reader's refusal of a file larger than kMaxLinesFileBytes.
LinesFileError LinesFileTooLarge();

// A host's IPv4 address as A.B.C.D, empty when it has none: how an RFC 2217 link finds its
// server.
using HostLookup = std::string (*)(const std::string& host);

// A row's text split at blanks as the reader splits it: its fields (none for a blank or comment
// row), where the last of them ends and where its comment starts (the text's size if none).
struct SplitRow {
    std::vector<std::string> fields;
    std::size_t end = 0;
    std::size_t comment = 0;
};
SplitRow SplitLinesRow(const std::string& text);

// One row as the reader reads each row of a file, `row` its number; throws LinesRowError. Each
// field must be one field as the row is split, so that the row written reads back the same.
LineSpec ParseLinesRow(const LinesRow& fields, int row, int defaultTcpPort);

class LineBusFinder;

// The rows of one file as they are read: refuses (LinesRowError) a line name given twice and a
// second link to a bus already listed, however it is spelled.
class LinesListing {
  public:
    explicit LinesListing(HostLookup lookup);
    ~LinesListing();
    // `link` as the row spells it, for the message.
    void Add(const LineSpec& line, const std::string& link);

  private:
    struct Listed {
        int row;
        std::string link;
    };
    std::unique_ptr<LineBusFinder> finder_;
    std::set<std::string> names_;
    std::map<std::string, Listed> buses_;
};

// Every row of `in`, of which at most kMaxLinesFileBytes are read; a UTF-8 byte-order mark at
// the start is skipped. Fields are separated by blanks; a field starting with '#' starts a
// comment to the end of the row, so "1,2#,3" is one (bad) field. LINK is
// tcp://A.B.C.D[:PORT] (the port defaults to `defaultTcpPort`), rfc2217://HOST[:PORT][@BAUD],
// serial:N[@BAUD] or /dev/...[@BAUD], each optionally followed by line options
// (",echo=on,rs485,rts-toggle", trelkon/line_options.h) and the line's equipment lookup values
// (",manager=M,equipment-port=P"). Throws LinesFileError for a bad row, a
// name given twice, two links that reach one bus however they are spelled (the TCP endpoint
// the link connects to, with host names looked up by `lookup`; the device node a port number
// or path opens), a file too large or unreadable, or one without rows.
std::vector<LineSpec> ReadLinesFile(std::istream& in, int defaultTcpPort,
                                    HostLookup lookup = ResolveIpv4);

// The same for the file's bytes.
std::vector<LineSpec> ReadLinesText(std::string bytes, int defaultTcpPort,
                                    HostLookup lookup = ResolveIpv4);

// The bytes of the file at `path`, which must be a regular file of at most kMaxLinesFileBytes;
// anything else is refused (LinesFileError) before it is read.
std::string LoadLinesFileBytes(const std::string& path);

// The rows of the file at `path`, read as LoadLinesFileBytes reads it.
std::vector<LineSpec> LoadLinesFile(const std::string& path, int defaultTcpPort);

// The line options a row opens with: the row's settings over the run's (both line options
// texts); a row's echo leaves the run's RTS driving as it is, and the other way round.
std::string LineOptionsOfRow(const std::string& runOptions, const std::string& rowOptions);
