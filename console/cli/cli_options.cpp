/*
 * Parses vktm's command line in one pass over argv, in GNU style, where options and the action's
 * words may mix. Plain words and the action's own options are set aside as they come, while link,
 * output and database options are checked and stored in CliOptions at once. At the end the action
 * is rebuilt as its name, then its options, then its remaining words. Checks that need the whole
 * command line come last. DbPassword reads the database password from a file or the environment,
 * never from the command line.
 */
#include "cli_options.h"

#include <cstdlib>
#include <fstream>

#include "field_values.h"
#include "link_fields.h"
#include "translated.h"

namespace {

// Reads the value of an option given as "--name value" or "--name=value".
class OptionReader {
  public:
    // Walks argv from index 1, past the program name; Peek, Next, TakeWord and Take all assume
    // that a word is left.
    OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

    bool Done() const { return i_ >= argc_; }
    std::string Peek() const { return argv_[i_]; }
    void Next() { ++i_; }
    std::string TakeWord() { return argv_[i_++]; }
    // Whether the current word is option `name`; when it is, moves past it (and its value).
    bool Take(const std::string& name, std::string* value = nullptr) {
        const std::string word = argv_[i_];
        if (word == name) {
            ++i_;
            if (value) {
                if (i_ >= argc_)
                    throw UsageError(TextFormat(_("%s needs a value"), name.c_str()));
                *value = argv_[i_++];
            }
            return true;
        }
        // rfind from position 0 tests for a prefix, and the value is whatever follows the '='.
        if (value && word.rfind(name + "=", 0) == 0) {
            *value = word.substr(name.size() + 1);
            ++i_;
            return true;
        }
        return false;
    }

  private:
    int argc_;
    char** argv_;
    int i_ = 1;
};

// An action's own option ("trades --output FILE"), handed to the action with its value.
bool IsActionOption(const std::string& word) {
    // --output carries a value, given as the next word or after '='; --db is a bare flag.
    return word == "--output" || word.rfind("--output=", 0) == 0 || word == "--db";
}

}  // namespace

CliOptions ParseCommandLine(int argc, char** argv) {
    CliOptions o;
    OptionReader r(argc, argv);
    std::string value;
    // Options go before, between and after the action's words (GNU order); "--" ends them.
    std::vector<std::string> words;
    std::vector<std::string> actionOptions;
    while (!r.Done()) {
        const std::string word = r.Peek();
        if (word == "--") {
            r.Next();
            while (!r.Done())
                words.push_back(r.TakeWord());
            break;
        }
        // Any word not starting with "--", including one like "-x", is an action word.
        if (word.rfind("--", 0) != 0) {
            words.push_back(r.TakeWord());
            continue;
        }
        if (IsActionOption(word)) {
            // The action reads it; its value is the next word whatever it looks like.
            actionOptions.push_back(r.TakeWord());
            // A --output at the very end, with no word after it, goes to the action alone.
            if (word == "--output" && !r.Done())
                actionOptions.push_back(r.TakeWord());
            continue;
        }
        if (r.Take("--help")) {
            o.help = true;
        } else if (r.Take("--version")) {
            o.version = true;
        } else if (r.Take("--trace")) {
            o.trace = true;
        } else if (r.Take("--port", &value)) {
            // The value is only range checked here; it is kept as text, as the window's field
            // would hold it.
            IntArgument(value, "--port", 1, 255);
            o.port = value;
        } else if (r.Take("--ip", &value)) {
            // A first octet of 0 would read as a serial port number further on.
            if (PackIpAddress(value) < (1u << 24))
                throw UsageError(
                    TextFormat(_("--ip must be an IPv4 address A.B.C.D, A from 1 to 255: '%s'"),
                               value.c_str()));
            o.ip = value;
        } else if (r.Take("--link", &value)) {
            try {
                o.rfc2217 = ParseRfc2217Url(value);
            } catch (const std::invalid_argument& e) {
                throw UsageError(std::string("--link: ") + e.what());
            }
        } else if (r.Take("--tcp-port", &value)) {
            const int port = IntArgument(value, "--tcp-port");
            if (port < 1 || port > 65535)
                throw UsageError(_("--tcp-port must be 1 to 65535"));
            o.tcpPort = value;
        } else if (r.Take("--baud", &value)) {
            IntArgument(value, "--baud", 1, kMaxBaud);
            o.baud = value;
        } else if (r.Take("--echo", &value)) {
            const auto mode = trelkon::ParseEchoMode(value);
            if (!mode)
                throw UsageError(
                    TextFormat(_("--echo must be auto, on or off: '%s'"), value.c_str()));
            o.line.echo = *mode;
        } else if (r.Take("--rs485")) {
            // A bare --rs485 resets every RS-485 setting to its defaults and turns it on.
            o.line.rs485 = trelkon::Rs485Mode{};
            o.line.rs485.enabled = true;
        } else if (word.rfind("--rs485=", 0) == 0) {
            // Handled by hand because Take has no '=' form for a flag; "--rs485=" is 8 characters,
            // so the mode text starts at index 8, and an empty mode is refused either way.
            r.Next();
            if (!trelkon::ParseRs485Mode(word.substr(8), &o.line.rs485) || word.size() == 8)
                throw UsageError(
                    TextFormat(_("--rs485 takes on-send|after-send[:BEFORE_MS[:AFTER_MS]]: '%s'"),
                               word.substr(8).c_str()));
        } else if (r.Take("--rts-toggle")) {
            o.line.rtsToggle = true;
        } else if (r.Take("--addr", &value)) {
            // Unlike --port, --addr also takes 0.
            o.addr = IntArgument(value, "--addr", 0, 255);
        } else if (r.Take("--format", &value)) {
            o.format = ParseOutputFormat(value);
        } else if (r.Take("--scan-wait", &value)) {
            o.scanWaitMs = IntArgument(value, "--scan-wait", 1, 60000);
        } else if (r.Take("--max-drift", &value)) {
            // 31,622,400 s is 366 days of 86,400 s.
            o.maxDriftSeconds = IntArgument(value, "--max-drift", 0, 31'622'400);
        } else if (r.Take("--lines", &value)) {
            o.linesFile = value;
        } else if (r.Take("--outbox", &value)) {
            o.outboxFile = value;
        } else if (r.Take("--refused", &value)) {
            o.refusedFile = value;
        } else if (r.Take("--metrics-file", &value)) {
            o.metricsFile = value;
        } else if (r.Take("--db-server", &value)) {
            o.db.server = value;
        } else if (r.Take("--db-user", &value)) {
            o.db.user = value;
        } else if (r.Take("--db-name", &value)) {
            o.db.database = value;
        } else if (r.Take("--manager", &value)) {
            o.db.manager = value;
        } else if (r.Take("--equipment-port", &value)) {
            o.db.port = value;
        } else if (r.Take("--db-password-file", &value)) {
            o.dbPasswordFile = value;
        } else if (word == "--db-password" || word.rfind("--db-password=", 0) == 0) {
            // Other users can read a command line: the value is not even echoed.
            throw UsageError(
                _("--db-password is not taken: use --db-password-file F or VKTM_DB_PASSWORD"));
        } else {
            // Any other word starting with "--" is refused, including a flag given an "=value".
            throw UsageError(TextFormat(_("unknown option %s"), word.c_str()));
        }
    }
    // For example, "--output f.csv trades 3" gives the words [trades, 3] and the action options
    // [--output, f.csv], so the action becomes [trades, --output, f.csv, 3], with its name always
    // first.
    if (!words.empty()) {
        o.action.push_back(words.front());
        o.action.insert(o.action.end(), actionOptions.begin(), actionOptions.end());
        o.action.insert(o.action.end(), words.begin() + 1, words.end());
    } else if (!actionOptions.empty()) {
        throw UsageError(TextFormat(_("%s goes after an action"), actionOptions[0].c_str()));
    }
    // These checks need every option seen, so they wait until the loop has ended.
    if (o.rfc2217 && !o.ip.empty())
        throw UsageError(_("--link and --ip name two links: give one"));
    if (o.line.rs485.enabled && o.line.rtsToggle)
        throw UsageError(_("--rs485 and --rts-toggle are two ways of driving RTS: give one"));
    return o;
}

std::string DbPassword(const CliOptions& o) {
    if (o.dbPasswordFile) {
        std::ifstream in(*o.dbPasswordFile);
        std::string line;
        // An empty file fails getline with end-of-file set and yields an empty password; only a
        // file that cannot be opened or read is an error.
        if (!in || (!std::getline(in, line) && !in.eof()))
            throw UsageError(
                TextFormat(_("cannot read the password file %s"), o.dbPasswordFile->c_str()));
        // A Windows line ending leaves a '\r' that getline keeps, so it is dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // Without a file the environment is used, and with neither the password is empty.
    const char* set = std::getenv("VKTM_DB_PASSWORD");
    return set ? set : "";
}
