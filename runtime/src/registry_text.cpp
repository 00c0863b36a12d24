// The registry's text form: one "[Root\Key\Sub]" line per key, then its values as
// @="default" and "Name"="value", with \\, \", \n and \r escaped. UTF-8 passes through.
#include "runtime/registry.h"

namespace {

// Escapes only the four characters that TakeQuoted decodes; other control bytes such as tab are
// written raw. For example, a"b becomes "a\"b".
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

// Writes depth-first in map order, one section per key even when it has no values, so empty keys
// survive a round trip.
void AppendKey(std::string& out, const std::string& path, const RegistryKey& key) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [name, value] : key.values()) {
        // The empty value name is the default value and is written as @.
        if (name.empty())
            out += '@';
        else
            AppendQuoted(out, name);
        out += '=';
        AppendQuoted(out, value);
        out += '\n';
    }
    out += '\n';
    for (const auto& [name, sub] : key.subkeys())
        AppendKey(out, path + '\\' + name, *sub);
}

// Reads one quoted string at the start of `line`, advancing past it.
bool TakeQuoted(std::string_view& line, std::string& text) {
    // On success, `line` starts just after the closing quote. An unknown escape or a missing
    // closing quote fails.
    if (line.empty() || line.front() != '"')
        return false;
    text.clear();
    for (size_t i = 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            line.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (++i == line.size())
                return false;
            switch (line[i]) {
                case '\\':
                    text += '\\';
                    break;
                case '"':
                    text += '"';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                default:
                    return false;
            }
        } else {
            text += c;
        }
    }
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // Dropping a trailing \r lets files with CRLF line ends parse.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string RegistryToText(const RegistryKey& root) {
    // The header starts with ';', which RegistryFromText skips as a comment.
    std::string out = "; vktm class registry (UTF-8)\n\n";
    for (const auto& [name, key] : root.subkeys())
        AppendKey(out, name, *key);
    return out;
}

bool RegistryFromText(std::string_view text, RegistryKey& root) {
    // `root` is reset first; parsing returns false at the first malformed line.
    root = RegistryKey();
    RegistryKey* current = nullptr;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // "[]" is rejected by the size check. Sections go through Create, so a repeated
            // section merges into the same key and backslashes nest.
            if (line.back() != ']' || line.size() < 3)
                return false;
            current = &root.Create(line.substr(1, line.size() - 2));
            continue;
        }
        // A value line before any section header is an error.
        if (!current)
            return false;
        std::string name, value;
        // '@' alone names the default value. A quoted empty name is rejected, so only '@' can set
        // it.
        if (line.front() == '@')
            line.remove_prefix(1);
        else if (!TakeQuoted(line, name) || name.empty())
            return false;
        if (line.empty() || line.front() != '=')
            return false;
        line.remove_prefix(1);
        // Nothing may follow the value except trimmed spaces, so @="x" ;c fails.
        if (!TakeQuoted(line, value) || !line.empty())
            return false;
        current->SetValue(name, value);
    }
    return true;
}
