/*
 * Turns result rows into JSON Lines objects or CSV records, and chooses the CSV columns. JsonRow
 * keeps the fields in order with ordered_json and adds a "lines" array. CsvRow picks values by
 * column name and joins the log lines into the "lines" column. CsvColumns builds the column set
 * from the leading columns, then each action's ValueColumns without repeats, then "lines" last.
 * Both formats turn CR LF into LF and replace bytes that are not UTF-8 through ValidUtf8.
 */
#include "result_rows.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_options.h"
#include "shown_text.h"

OutputFormat ParseOutputFormat(const std::string& text) {
    if (text == "text")
        return OutputFormat::Text;
    if (text == "csv")
        return OutputFormat::Csv;
    if (text == "json")
        return OutputFormat::Json;
    if (text == "prometheus")
        return OutputFormat::Prometheus;
    // Matching is exact and case-sensitive, so "JSON" is a usage error.
    throw UsageError("--format must be text, csv, json or prometheus: '" + text + "'");
}

namespace {

// Log lines may hold CR LF pairs of their own; rows carry plain line breaks.
std::string Unix(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Only a CR directly followed by LF is dropped; a lone CR stays, so "a\r\nb\r" becomes
    // "a\nb\r".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// An unknown value is an empty CSV field.
std::string ValueText(const ResultValue& value) {
    if (const auto* n = std::get_if<int64_t>(&value))
        return std::to_string(*n);
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (std::holds_alternative<std::monostate>(value))
        return {};
    return std::get<std::string>(value);
}

}  // namespace

std::string JsonRow(const ResultRow& row) {
    // ordered_json keeps insertion order, so keys appear in the order of `fields`, line and addr
    // first. A repeated name overwrites the earlier value in its place.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& f : row.fields) {
        if (const auto* n = std::get_if<int64_t>(&f.value))
            object[f.name] = *n;
        else if (const auto* b = std::get_if<bool>(&f.value))
            object[f.name] = *b;
        else if (std::holds_alternative<std::monostate>(f.value))
            object[f.name] = nullptr;
        else
            object[f.name] = ValidUtf8(std::get<std::string>(f.value));
    }
    auto lines = nlohmann::ordered_json::array();
    for (const auto& line : row.lines)
        lines.push_back(ValidUtf8(Unix(line)));
    object["lines"] = std::move(lines);
    // Bytes that are not UTF-8 (a damaged file name) were replaced as in CSV; the handler only
    // keeps a slip from ending the run.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TextValue(const ResultValue& value) {
    return std::holds_alternative<std::monostate>(value) ? "-" : ValueText(value);
}

std::string CsvField(const std::string& text) {
    // A field is quoted only when it holds one of these characters: a,b becomes "a,b", and say "x"
    // becomes "say ""x""".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string CsvRow(const ResultRow& row, const std::vector<std::string>& columns) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0)
            text += ',';
        std::string value;
        // The log lines are joined with LF, so a row with more than one line is always quoted by
        // CsvField.
        if (columns[i] == "lines") {
            for (size_t n = 0; n < row.lines.size(); ++n)
                value += (n == 0 ? "" : "\n") + Unix(row.lines[n]);
        } else {
            const auto f = std::find_if(row.fields.begin(), row.fields.end(),
                                        [&](const ResultField& x) { return x.name == columns[i]; });
            // A column that no field of the row fills stays empty, such as gid in a state row.
            if (f != row.fields.end())
                value = ValueText(f->value);
        }
        // Bytes that are not UTF-8 are replaced, as in JSON, so that a reader can decode the file.
        text += CsvField(ValidUtf8(value));
    }
    return text + "\r\n";
}

std::string CsvHeader(const std::vector<std::string>& columns) {
    std::string text;
    for (size_t i = 0; i < columns.size(); ++i)
        text += (i > 0 ? "," : "") + CsvField(columns[i]);
    return text + "\r\n";
}

std::vector<std::string> ValueColumns(const std::string& action) {
    static const std::vector<std::string> kTrade{"type",    "card",        "terminal", "amount",
                                                 "balance", "card_serial", "serial",   "time",
                                                 "goods",   "status",      "raw"};
    // trade, trades and recollect share one column list, so their rows line up in a single file.
    static const std::map<std::string, std::vector<std::string>> kColumns{
        {"state", {"addr", "error_code", "request_code"}},
        {"scan", {"addr", "error_code", "request_code", "version", "gid", "clock"}},
        {"survey",
         {"state", "version", "gid", "clock", "clock_ok", "drift_s", "error_code", "request_code"}},
        {"version", {"version"}},
        {"clock", {"clock", "clock_bytes"}},
        {"gid", {"gid"}},
        {"task", {"task"}},
        {"category", {"number", "base", "limit", "count"}},
        {"flash", {"data"}},
        {"trade", kTrade},
        {"trades", kTrade},
        {"recollect", kTrade},
        {"outbox", {"file", "count", "oldest", "unreadable", "reason"}},
        {"ports",
         {"path", "stable_path", "driver", "usb_id", "description", "port", "access", "holder"}},
    };
    const auto it = kColumns.find(action);
    // An unknown action adds no value columns; its rows still fill the leading columns and lines.
    return it == kColumns.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> CsvColumns(const std::vector<std::string>& actions, bool manyLines) {
    std::vector<std::string> columns;
    // A column keeps the place where it was first added: actions {"state","scan"} give action,
    // kind, ok, addr, error_code, request_code, version, gid, clock, lines.
    const auto add = [&](const std::string& name) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end())
            columns.push_back(name);
    };
    if (manyLines) {
        // line and addr lead, matching the where fields that begin each row in a run over many
        // lines.
        add("line");
        add("addr");
    }
    for (const char* name : {"action", "kind", "ok"})
        add(name);
    for (const auto& action : actions)
        for (const auto& column : ValueColumns(action))
            add(column);
    add("lines");
    return columns;
}
