#include "batch_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli_options.h"
#include "translated.h"

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        throw UsageError(_("unclosed quote"));
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::vector<BatchLine> ReadBatch(std::istream& in) {
    std::vector<BatchLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#')
            continue;
        try {
            lines.push_back({number, SplitWords(text)});
        } catch (const UsageError& e) {
            throw UsageError(TextFormat(_("line %d: %s"), number, e.what()));
        }
    }
    return lines;
}

std::string ReadBatchText(int fd, const std::string& name) {
    const auto tooLarge = [&] {
        return UsageError(TextFormat(_("%s is larger than %zu MB: not a batch"), name.c_str(),
                                     kMaxBatchBytes >> 20));
    };
    struct stat st {};
    const auto cannotRead = [&](int error) {
        return UsageError(TextFormat(_("cannot read %s: %s"), name.c_str(), std::strerror(error)));
    };
    if (fstat(fd, &st) != 0)
        throw cannotRead(errno);
    if (S_ISDIR(st.st_mode))
        throw cannotRead(EISDIR);
    if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > kMaxBatchBytes)
        throw tooLarge();
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw cannotRead(errno);
        if (n == 0)
            return text;
        // Endless sources (/dev/zero, a pipe that never ends) stop here.
        if (text.size() + static_cast<size_t>(n) > kMaxBatchBytes)
            throw tooLarge();
        text.append(buffer, static_cast<size_t>(n));
    }
}
