#include "connection_secrets.h"

#include <cctype>

#include "connection_string.h"

namespace dbaccess {

namespace {

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The end of a password pair whose key starts at `at`; npos when none starts there.
size_t PasswordPairEnd(std::string_view text, size_t at) {
    if (at > 0 && IsWordChar(text[at - 1]))
        return std::string_view::npos;
    for (std::string_view key : {"pwd", "password"}) {
        if (text.size() - at < key.size() || !EqualsNoCase(text.substr(at, key.size()), key))
            continue;
        size_t i = at + key.size();
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i == text.size() || text[i] != '=')
            continue;
        ++i;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == '{') {
            // "}}" is a brace inside the value; an unclosed value runs to the end.
            for (++i; i < text.size(); ++i) {
                if (text[i] != '}')
                    continue;
                if (i + 1 < text.size() && text[i + 1] == '}') {
                    ++i;
                    continue;
                }
                return i + 1;
            }
            return text.size();
        }
        // A plain value ends at the next key or line; whatever quote followed goes with it.
        size_t end = text.find_first_of(";\r\n", i);
        return end == std::string_view::npos ? text.size() : end;
    }
    return std::string_view::npos;
}

}  // namespace

std::string WithoutPasswords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t end = PasswordPairEnd(text, i);
        if (end == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        i = end < text.size() && text[end] == ';' ? end + 1 : end;
    }
    return out;
}

}  // namespace dbaccess
