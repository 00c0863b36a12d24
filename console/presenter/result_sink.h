// Results are data before they are text: an operation hands its values (a record's fields, a
// terminal's version) to a result sink beside its log lines, and each view (the log, JSON
// Lines, CSV, a table in the window) shows them its own way.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// A number stays a number in JSON; everything else (amounts, times, hex) is exact text.
// std::monostate is a value nobody knows (JSON null, an empty CSV field, "-" in text); it
// comes last so that a default value stays the empty text.
using ResultValue = std::variant<std::string, int64_t, bool, std::monostate>;

struct ResultField {
    std::string name;
    ResultValue value;
};

// The named values of one result, in the order they are shown.
struct ResultFields {
    std::string kind;  // "trade", "terminal", "clock", ...
    std::vector<ResultField> fields;

    ResultFields& Add(std::string name, ResultValue value) {
        fields.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

class ResultSink {
  public:
    virtual ~ResultSink() = default;
    // One result, given after its log lines have been written.
    virtual void Take(const ResultFields& result) = 0;
};
