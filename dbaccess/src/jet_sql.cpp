/*
 * Turns a SQL text into a Selection for a Jet file, or throws DbError naming the first construct
 * it does not accept. Tokenize splits the text once into words, bracketed names, integers, quoted
 * texts and symbols, and always ends with an End token. Parser then walks that vector with Peek
 * and Next, going down from Parse through ColumnName, Comparison, Name and Value. The '?' markers
 * are bound from the params span in the order they appear, and Parse checks at the end that every
 * value was used. TableSelection does no parsing: it only trims and unbrackets a bare table name.
 */
#include "jet_sql.h"

#include <glib.h>
#include <cctype>
#include <charconv>

#include "backend.h"

namespace dbaccess::jet {
namespace {

enum class Kind { Word, Name, Number, Text, Symbol, End };

struct Token {
    Kind kind;
    std::string text;  // word or name as written, digits, unescaped text, or the symbol
};

[[noreturn]] void Unsupported(const std::string& what) {
    throw DbError("Jet file selection not supported: " + what);
}

// Bytes of 0x80 and above count as name characters, so a name with UTF-8 letters becomes one word
// without being decoded.
bool IsNameStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

bool IsNamePart(unsigned char c) {
    return IsNameStart(c) || std::isdigit(c);
}

// Any byte that does not start a word, number, bracketed name or quoted text becomes a
// one-character Symbol. An unknown character such as '@' is therefore rejected only later, by the
// parser, which names it as written.
std::vector<Token> Tokenize(const std::string& sql) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        auto c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (IsNameStart(c)) {
            std::size_t end = i;
            while (end < sql.size() && IsNamePart(static_cast<unsigned char>(sql[end])))
                ++end;
            tokens.push_back({Kind::Word, sql.substr(i, end - i)});
            i = end;
        } else if (std::isdigit(c)) {
            std::size_t end = i;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
                ++end;
            // A digit run followed directly by '.' or a letter is rejected, and the message
            // includes that next character: "1.5" reports '1.' and "12ab" reports '12a'.
            if (end < sql.size() && (sql[end] == '.' || IsNameStart(sql[end])))
                Unsupported("only integer numbers are supported (found '" +
                            sql.substr(i, end + 1 - i) + "')");
            tokens.push_back({Kind::Number, sql.substr(i, end - i)});
            i = end;
        } else if (c == '[') {
            auto close = sql.find(']', i + 1);
            // Brackets have no escape. The name is everything up to the first ']', so "[a]]" gives
            // the name a followed by a stray ']' symbol.
            if (close == std::string::npos || close == i + 1)
                Unsupported("a '[' name is not closed by ']' or is empty");
            tokens.push_back({Kind::Name, sql.substr(i + 1, close - i - 1)});
            i = close + 1;
        } else if (c == '\'') {
            std::string text;
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= sql.size())
                    Unsupported("a text in quotes is not closed");
                if (sql[j] == '\'') {
                    // A doubled quote inside the text stands for one quote, so 'O''Brien' becomes
                    // O'Brien. A single quote ends the text.
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        text.push_back('\'');
                        ++j;
                        continue;
                    }
                    break;
                }
                text.push_back(sql[j]);
            }
            tokens.push_back({Kind::Text, std::move(text)});
            i = j + 1;
        } else {
            // Two-character operators are kept whole so that errors name them as written.
            std::size_t len = 1;
            if (i + 1 < sql.size()) {
                auto pair = sql.substr(i, 2);
                if (pair == "<>" || pair == "<=" || pair == ">=" || pair == "!=")
                    len = 2;
            }
            tokens.push_back({Kind::Symbol, sql.substr(i, len)});
            i += len;
        }
    }
    tokens.push_back({Kind::End, ""});
    return tokens;
}

// Keywords match without regard to ASCII case. Name tokens never match, so [FROM] is not a
// keyword.
bool IsKeyword(const Token& t, const char* keyword) {
    return t.kind == Kind::Word && g_ascii_strcasecmp(t.text.c_str(), keyword) == 0;
}

bool IsSymbol(const Token& t, const char* symbol) {
    return t.kind == Kind::Symbol && t.text == symbol;
}

std::string Describe(const Token& t) {
    switch (t.kind) {
        case Kind::End:
            return "the end of the statement";
        case Kind::Text:
            return "'" + t.text + "' in quotes";
        case Kind::Name:
            return "[" + t.text + "]";
        default:
            return "'" + t.text + "'";
    }
}

// Words that end or join clauses and so never stand for a bare name.
bool IsReserved(const Token& t) {
    for (const char* word : {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "JOIN", "ON", "AS",
                             "ORDER", "GROUP", "HAVING", "UNION", "INTO", "DISTINCT", "TOP"})
        if (IsKeyword(t, word))
            return true;
    return false;
}

class Parser {
  public:
    Parser(const std::string& sql, std::span<const VARIANT> params)
        : tokens_(Tokenize(sql)), params_(params) {}

    // The grammar is fixed in this order: SELECT; then * or a comma list of names; FROM and one
    // table; an optional WHERE of '=' comparisons joined by AND; an optional ';'; and nothing
    // after that.
    Selection Parse() {
        Selection s;
        if (!IsKeyword(Peek(), "SELECT")) {
            if (Peek().kind == Kind::End)
                Unsupported("the statement is empty");
            throw DbError(
                "Jet files are open read-only: only SELECT statements run on them (found " +
                Describe(Peek()) + ")");
        }
        Next();
        if (IsKeyword(Peek(), "DISTINCT") || IsKeyword(Peek(), "TOP"))
            Unsupported(Describe(Peek()) + " in the column list");
        if (IsSymbol(Peek(), "*")) {
            Next();
        } else {
            s.columns.push_back(ColumnName());
            while (IsSymbol(Peek(), ",")) {
                Next();
                s.columns.push_back(ColumnName());
            }
        }
        if (!IsKeyword(Peek(), "FROM"))
            Unsupported("expected FROM after the column list, found " + Describe(Peek()));
        Next();
        s.table = Name("a table name after FROM");
        if (IsSymbol(Peek(), ",") || IsKeyword(Peek(), "JOIN") || IsKeyword(Peek(), "INNER") ||
            IsKeyword(Peek(), "LEFT") || IsKeyword(Peek(), "RIGHT"))
            Unsupported("joins (a selection reads one table)");
        if (IsKeyword(Peek(), "WHERE")) {
            Next();
            s.conditions.push_back(Comparison());
            for (;;) {
                if (IsKeyword(Peek(), "AND")) {
                    Next();
                    s.conditions.push_back(Comparison());
                } else if (IsKeyword(Peek(), "OR")) {
                    Unsupported("OR (conditions are joined by AND only)");
                } else {
                    break;
                }
            }
        }
        if (IsSymbol(Peek(), ";"))
            Next();
        if (Peek().kind != Kind::End)
            Unsupported(Describe(Peek()) + " after the selection");
        // Leftover values are caught here, after the whole statement is parsed; too many markers
        // already threw in Value. For example, one '?' with two values reports 1 marker but 2
        // values.
        if (nextParam_ != params_.size())
            throw DbError("the selection has " + std::to_string(nextParam_) +
                          " parameter markers but " + std::to_string(params_.size()) +
                          " values were given");
        return s;
    }

  private:
    const Token& Peek() const { return tokens_[pos_]; }
    const Token& Next() { return tokens_[pos_++]; }

    // Accepts a bracketed name, or a bare word that is not reserved, and returns its text without
    // brackets. A bracketed name skips the reserved list, so [Order] still works. The token after
    // the name is checked so that t.x and f( get their own messages.
    std::string Name(const std::string& what) {
        const Token& t = Peek();
        if (t.kind == Kind::Name || (t.kind == Kind::Word && !IsReserved(t))) {
            Next();
            if (IsSymbol(Peek(), "."))
                Unsupported("qualified names such as " + Describe(t) + ".");
            if (IsSymbol(Peek(), "("))
                Unsupported("functions such as " + Describe(t) + "(");
            return t.text;
        }
        if (t.kind == Kind::Symbol && t.text == "(")
            Unsupported("parentheses and sub-selections");
        Unsupported("expected " + what + ", found " + Describe(t));
    }

    std::string ColumnName() {
        auto name = Name("a column name or *");
        if (IsKeyword(Peek(), "AS"))
            Unsupported("column aliases (AS)");
        return name;
    }

    Condition Comparison() {
        if (IsKeyword(Peek(), "NOT"))
            Unsupported("NOT");
        Condition c;
        c.column = Name("a column name in the condition");
        if (!IsSymbol(Peek(), "="))
            Unsupported("only '=' comparisons are supported (found " + Describe(Peek()) + ")");
        Next();
        c.value = Value();
        return c;
    }

    // Consumes one value token, or two for a signed integer. Text becomes a BSTR, TRUE or FALSE
    // becomes VT_BOOL, '?' becomes the next bound parameter as given, and a number becomes VT_I8.
    _variant_t Value() {
        const Token& t = Next();
        if (t.kind == Kind::Text)
            return _variant_t::Text(t.text);
        if (IsKeyword(t, "TRUE") || IsKeyword(t, "FALSE"))
            return _variant_t::Of(VT_BOOL, IsKeyword(t, "TRUE"));
        // Markers are counted in order of appearance. Running out of values throws at once, before
        // the rest of the statement is read.
        if (IsSymbol(t, "?")) {
            if (nextParam_ >= params_.size())
                throw DbError("the selection has more parameter markers than the " +
                              std::to_string(params_.size()) + " values given");
            return _variant_t(params_[nextParam_++]);
        }
        bool negative = false;
        const Token* digits = &t;
        // The sign is a separate Symbol token, so "- 5" with a space is accepted as well as "-5".
        if (IsSymbol(t, "-") || IsSymbol(t, "+")) {
            negative = t.text == "-";
            digits = &Next();
        }
        if (digits->kind != Kind::Number)
            Unsupported("a value must be an integer, a text in quotes, TRUE, FALSE or ? (found " +
                        Describe(*digits) + ")");
        // Parsed as negative so that the smallest 64-bit value still fits.
        uint64_t magnitude = 0;
        auto [end, ec] = std::from_chars(digits->text.data(),
                                         digits->text.data() + digits->text.size(), magnitude);
        // The range is asymmetric. A positive literal may be at most 2^63-1, and a negative one
        // may reach 2^63. So 9223372036854775808 alone is rejected, but -9223372036854775808 is
        // accepted. from_chars reports anything past 64 bits through ec.
        constexpr uint64_t limit = uint64_t{1} << 63;
        if (ec != std::errc() || magnitude > (negative ? limit : limit - 1))
            Unsupported("the integer " + digits->text + " is out of range");
        _variant_t v;
        v.vt = VT_I8;
        // Negation is done in unsigned arithmetic, which avoids signed overflow. For a magnitude
        // of 2^63, 0 - magnitude is 2^63 again, and this converts to INT64_MIN.
        v.llVal = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return v;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::span<const VARIANT> params_;
    std::size_t nextParam_ = 0;
};

}  // namespace

Selection ParseSelection(const std::string& sql, std::span<const VARIANT> params) {
    return Parser(sql, params).Parse();
}

// Trims ASCII whitespace at both ends, then removes one enclosing pair of brackets: "  [Orders] "
// gives Orders. A blank source or "[]" leaves an empty name and throws. The result has no columns,
// meaning every column, and no conditions.
Selection TableSelection(const std::string& source) {
    std::string name = source;
    auto first = name.find_first_not_of(" \t\r\n");
    auto last = name.find_last_not_of(" \t\r\n");
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (name.empty())
        throw DbError("no table name given");
    Selection s;
    s.table = name;
    return s;
}

}  // namespace dbaccess::jet
