// The lines file of a run over many lines: one line (bus) per row, "NAME LINK ADDRESSES".
#pragma once

#include <istream>
#include <string>
#include <vector>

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
    std::string lineOptions;  // ",echo=on,..." after the link, normalised; empty: the run's
    std::vector<int> addresses;
};

// A row that cannot be run; what() names the row.
struct LinesFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "1-12,15": numbers 0 to 255 and ranges, in the order given, each once. Throws
// std::invalid_argument.
std::vector<int> ParseAddressList(const std::string& text);

// Every row of `in`: blank rows and text from '#' on are skipped. LINK is
// tcp://A.B.C.D[:PORT] (the port defaults to `defaultTcpPort`), rfc2217://HOST[:PORT][@BAUD],
// serial:N[@BAUD] or /dev/...[@BAUD], each optionally followed by line options
// (",echo=on,rs485,rts-toggle", trelkon/line_options.h). Throws LinesFileError for a bad row, a
// name or link given twice, or a file without rows.
std::vector<LineSpec> ReadLinesFile(std::istream& in, int defaultTcpPort);
