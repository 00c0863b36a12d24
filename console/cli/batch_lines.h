// Batch input: one action with its arguments per line.
#pragma once

#include <cstddef>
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

// Batches beyond this are refused before they are read whole.
inline constexpr size_t kMaxBatchBytes = 4u << 20;

// The whole text of the batch on descriptor `fd`; `name` names it in messages. Throws
// UsageError when it cannot be read (a directory, a read error) or is larger than
// kMaxBatchBytes.
std::string ReadBatchText(int fd, const std::string& name);

// Every line that holds an action: blank lines and lines starting with '#' are skipped.
std::vector<BatchLine> ReadBatch(std::istream& in);
