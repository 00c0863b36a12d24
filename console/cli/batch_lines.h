// Batch input: one action with its arguments per line.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct BatchLine {
    int number = 0;  // 1-based line number, for messages
    std::vector<std::string> words;
};

// Splits one line at blanks; "..." keeps blanks inside one word. Throws UsageError for an
// unclosed quote.
std::vector<std::string> SplitWords(const std::string& line);

// Every line that holds an action: blank lines and lines starting with '#' are skipped.
std::vector<BatchLine> ReadBatch(std::istream& in);
