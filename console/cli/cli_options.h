// The command line of vktm: link options and one action with its arguments, in any order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_params.h"
#include "link_defaults.h"
#include "link_url.h"
#include "result_rows.h"
#include "trelkon/line_options.h"

// A command line (or batch line) that cannot be run; exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CliOptions {
    bool help = false;
    bool version = false;
    bool trace = false;
    // The link settings as the window's fields would hold them.
    std::string port = std::to_string(kDefaultSerialPort);
    std::string ip;  // empty: serial mode
    std::string tcpPort = std::to_string(kDefaultTcpPort);
    std::string baud = std::to_string(kDefaultBaud);
    std::optional<Rfc2217Url> rfc2217;    // --link rfc2217://HOST[:PORT]: neither of the above
    trelkon::LineOptions line;            // --echo, --rs485, --rts-toggle
    std::optional<int> addr;              // state poll before the first action
    DbParams db = DbParams::TradePage();  // password from the file below or the environment
    std::optional<std::string> dbPasswordFile;
    OutputFormat format = OutputFormat::Text;
    int scanWaitMs = 0;                    // 0: from the line
    std::optional<int> maxDriftSeconds;    // survey: a clock further off needs attention
    std::optional<std::string> linesFile;  // run on every terminal of every line it lists
    std::vector<std::string> action;       // the action's name and arguments
};

// Throws UsageError.
CliOptions ParseCommandLine(int argc, char** argv);

// The database password: the first line of the password file when one is given (UsageError
// when it cannot be read), else $VKTM_DB_PASSWORD, else empty.
std::string DbPassword(const CliOptions& options);

// Strict argument values; each throws UsageError naming `what`.
int IntArgument(const std::string& text, const char* what);
// Also refuses a value outside min..max: the command line never sends a value's low bits.
int IntArgument(const std::string& text, const char* what, int min, int max);
// Decimal yuan ("12.5") with at most two decimals, no hex or exponent, from 0 to the 32-bit
// cents a terminal holds (ReadAmount, as the window's amount fields).
double YuanArgument(const std::string& text, const char* what);
// "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS" (or 'T' for the blank).
double DateArgument(const std::string& text, const char* what);
