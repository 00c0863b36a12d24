/*
 * Parses and rebuilds key=value connection strings and finds keys in the parsed list without
 * regard to ASCII case. ParseConnectionString walks the text once: it takes braced values verbatim
 * with '}}' as a literal '}', trims plain values, and throws DbError with E_INVALIDARG on a
 * malformed part. BuildConnectionString writes the pairs back and braces any value that a plain
 * parse would split or trim, so each value reads back unchanged.
 */
#include "connection_string.h"

#include <algorithm>

namespace dbaccess {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// ASCII-only folding: bytes outside A-Z, including those of UTF-8 sequences, must match exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True for a value that a plain parse would split at ';', that would open a braced value with '{',
// or that would lose blanks to trimming; a '}' also makes it true.
bool NeedsBraces(const std::string& value) {
    if (value.find_first_of(";{}") != std::string::npos)
        return true;
    return !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

const ConnectionKey* FindKey(const std::vector<ConnectionKey>& keys, std::string_view key) {
    for (const ConnectionKey& k : keys) {
        if (EqualsNoCase(k.key, key))
            return &k;
    }
    return nullptr;
}

void RemoveKey(std::vector<ConnectionKey>& keys, std::string_view key) {
    std::erase_if(keys, [&](const ConnectionKey& k) { return EqualsNoCase(k.key, key); });
}

// The descriptions never quote the text: a malformed string may hold a password.
std::vector<ConnectionKey> ParseConnectionString(const std::string& text) {
    std::vector<ConnectionKey> keys;
    size_t i = 0;
    const size_t n = text.size();
    // Counts only parts that contain '=', so error messages number keyed parts; empty segments
    // such as ';;' are not counted.
    int part = 0;
    while (i < n) {
        size_t end = text.find_first_of("=;", i);
        // There is no '=' before the next ';' or the end, so the segment must be blank to be
        // accepted.
        if (end == std::string::npos || text[end] == ';') {
            // Empty parts (";;" or a trailing ';') are allowed.
            std::string rest =
                Trimmed(std::string_view(text).substr(i, (end == std::string::npos ? n : end) - i));
            // Reports part + 1, the number this segment would have had as the next keyed part; in
            // "A=1;junk" that is Part 2.
            if (!rest.empty())
                throw DbError(
                    "Part " + std::to_string(part + 1) + " of the connection string has no '='.",
                    E_INVALIDARG);
            i = end == std::string::npos ? n : end + 1;
            continue;
        }
        ++part;
        std::string key = Trimmed(std::string_view(text).substr(i, end - i));
        if (key.empty())
            throw DbError("Part " + std::to_string(part) + " of the connection string has no key.",
                          E_INVALIDARG);
        i = end + 1;
        while (i < n && IsBlank(text[i]))
            ++i;
        std::string value;
        // Braced value: characters are copied verbatim, blanks included, up to a lone '}';
        // "{a}}b}" yields a}b.
        if (i < n && text[i] == '{') {
            bool closed = false;
            for (++i; i < n; ++i) {
                if (text[i] == '}') {
                    if (i + 1 < n && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                value += text[i];
            }
            // Reaching the end of the text without a lone '}' is an error rather than a value that
            // runs to the end.
            if (!closed)
                throw DbError("The braced value of part " + std::to_string(part) +
                                  " of the connection string has no closing '}'.",
                              E_INVALIDARG);
            // Only blanks may separate the closing '}' from the next ';' or the end of the text.
            while (i < n && IsBlank(text[i]))
                ++i;
            if (i < n && text[i] != ';')
                throw DbError("The braced value of part " + std::to_string(part) +
                                  " of the connection string is followed by more text.",
                              E_INVALIDARG);
        } else {
            // Plain value: everything up to the next ';', so '=' may appear in it; "k= a=b ;"
            // gives a=b.
            size_t stop = text.find(';', i);
            if (stop == std::string::npos)
                stop = n;
            value = Trimmed(std::string_view(text).substr(i, stop - i));
            i = stop;
        }
        // Both branches leave i on the ';' or at the end, and stepping over the ';' starts the
        // next part.
        if (i < n)
            ++i;  // the ';'
        // Duplicate keys are all kept in order, and FindKey returns the first of them.
        keys.push_back({std::move(key), std::move(value)});
    }
    return keys;
}

std::string BuildConnectionString(const std::vector<ConnectionKey>& keys) {
    std::string out;
    for (const ConnectionKey& k : keys) {
        if (!out.empty())
            out += ';';
        out += k.key;
        out += '=';
        if (!NeedsBraces(k.value)) {
            out += k.value;
            continue;
        }
        out += '{';
        // Every '}' is doubled to match the parser's '}}' rule: a}b becomes {a}}b}.
        for (char c : k.value) {
            out += c;
            if (c == '}')
                out += '}';
        }
        out += '}';
    }
    return out;
}

}  // namespace dbaccess
