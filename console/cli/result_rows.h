// Rows of machine-readable output: one per result, as a JSON object or a CSV record.
#pragma once

#include <string>
#include <vector>

#include "result_sink.h"

// Prometheus: the text exposition of a survey, for no other action.
enum class OutputFormat { Text, Csv, Json, Prometheus };

// "text", "csv", "json" or "prometheus"; throws UsageError for anything else.
OutputFormat ParseOutputFormat(const std::string& text);

// One result with where and what it came from. `fields` start with line and addr in a run
// over many lines; then action, kind and ok; then the result's values.
struct ResultRow {
    std::vector<ResultField> fields;
    std::vector<std::string> lines;  // the log lines that belong to it
};

// A JSON Lines object, without the line break. An unknown value is null; bytes that are not
// UTF-8 become U+FFFD.
std::string JsonRow(const ResultRow& row);
// A value in a text line: "-" when it is unknown.
std::string TextValue(const ResultValue& value);

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string CsvField(const std::string& text);
// One CSV record in the order of `columns` (an absent or unknown field is empty; the last column,
// "lines", holds the lines joined by line breaks), ending in CR LF; bytes that are not UTF-8
// become U+FFFD, as in JSON.
std::string CsvRow(const ResultRow& row, const std::vector<std::string>& columns);
std::string CsvHeader(const std::vector<std::string>& columns);

// The value columns the results of `action` can carry, in their order.
std::vector<std::string> ValueColumns(const std::string& action);
// Every column of a run of `actions`: line and addr when `manyLines`, action, kind, ok, the
// value columns of each action once, lines.
std::vector<std::string> CsvColumns(const std::vector<std::string>& actions, bool manyLines);
