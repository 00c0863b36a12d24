// The command line of vktm: link options and one action with its arguments, in any order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_arguments.h"
#include "db_params.h"
#include "link_defaults.h"
#include "link_url.h"
#include "result_rows.h"
#include "trelkon/line_options.h"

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
    // Records kept for the database: default in the state folder (state_files.h).
    std::optional<std::string> outboxFile;
    std::optional<std::string> refusedFile;
    std::optional<std::string> metricsFile;  // the run's Prometheus text, written at its end
};

// Throws UsageError.
CliOptions ParseCommandLine(int argc, char** argv);

// The database password: the first line of the password file when one is given (UsageError
// when it cannot be read), else $VKTM_DB_PASSWORD, else empty.
std::string DbPassword(const CliOptions& options);
