// Registrar scripts: the whole script is parsed before anything is applied, so a script with
// a syntax error changes nothing.
#include "runtime/registrar.h"

#include <cstdint>
#include <new>
#include <optional>
#include <vector>

namespace {

// Bound on key nesting, checked in Body, so a deeply nested script fails to parse rather than
// recursing without limit.
constexpr int kMaxDepth = 64;

// Equality built from the registry's own case-insensitive ordering: two names are equal when
// neither sorts before the other.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return !RegistryKey::LessNoCase()(a, b) && !RegistryKey::LessNoCase()(b, a);
}

// %NAME% -> its value, %% -> %. nullopt for an unknown name or a lone percent sign.
std::optional<std::string> Substitute(std::string_view script, const RegistrarVariables& vars) {
    // Substitution runs on the raw text before tokenizing, so a variable's value becomes part of
    // the script syntax.
    std::string out;
    out.reserve(script.size());
    while (!script.empty()) {
        size_t open = script.find('%');
        // When no percent sign remains, substr with npos copies the rest and the loop ends.
        out += script.substr(0, open);
        if (open == std::string_view::npos)
            break;
        size_t close = script.find('%', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view name = script.substr(open + 1, close - open - 1);
        // "%%" yields an empty name and becomes one literal percent sign; for example, "50%%"
        // gives "50%".
        if (name.empty()) {
            out += '%';
        } else {
            auto it = vars.find(name);
            if (it == vars.end())
                return std::nullopt;
            out += it->second;
        }
        script.remove_prefix(close + 1);
    }
    return out;
}

struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals } kind;
    std::string text;
};

// Splits into words, quoted strings, braces and '='. It fails only on an unterminated quoted
// string.
std::optional<std::vector<Token>> Tokenize(std::string_view s) {
    std::vector<Token> tokens;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == '=') {
            tokens.push_back({Token::Equals, "="});
            ++i;
        } else if (c == '\'') {
            std::string text;
            // Inside quotes, a doubled quote stands for one quote character, so 'it''s' gives
            // it's.
            for (++i;; ++i) {
                if (i == s.size())
                    return std::nullopt;  // unterminated string
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text += '\'';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    text += s[i];
                }
            }
            tokens.push_back({Token::Quoted, std::move(text)});
        } else {
            size_t start = i;
            // Braces do not end a word, so `Key{` is a single Word token. A brace must be
            // separated from a name to open a block.
            while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '\'')
                ++i;
            std::string_view word = s.substr(start, i - start);
            // A brace alone is a block; braces inside a word belong to a name such as {GUID}.
            if (word.find_first_not_of("{}") == std::string_view::npos) {
                // A run such as "}}" yields two Close tokens.
                for (char b : word)
                    tokens.push_back({b == '{' ? Token::Open : Token::Close, {}});
            } else {
                tokens.push_back({Token::Word, std::string(word)});
            }
        }
    }
    return tokens;
}

// On registration, Delete removes the key and ForceRemove removes and recreates it. On
// unregistration, NoRemove keeps the key and only descends into it.
enum class Modifier { None, ForceRemove, NoRemove, Delete };

struct KeyNode {
    Modifier modifier = Modifier::None;
    std::string name;
    // Text given after `=` on the key itself; Register stores it under the empty value name.
    std::optional<std::string> defaultValue;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<KeyNode> subkeys;
};

struct RootNode {
    // Always the full root name returned by RegistryRootName, such as HKEY_CLASSES_ROOT.
    std::string name;
    std::vector<KeyNode> subkeys;
};

// Recursive descent over the token vector with pos_ moving only forward. Any failure makes Script
// return nullopt, so nothing is applied.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Each top-level block must be a known root name followed by an opening brace. An empty script
    // gives an empty list and changes nothing.
    std::optional<std::vector<RootNode>> Script() {
        std::vector<RootNode> roots;
        while (pos_ < tokens_.size()) {
            const Token* t = Take(Token::Word);
            std::optional<std::string> root = t ? RegistryRootName(t->text) : std::nullopt;
            if (!root || !Take(Token::Open))
                return std::nullopt;
            RootNode node{*root, {}};
            // No values vector is passed at root level, so a `val` directly under a root is
            // rejected.
            if (!Body(node.subkeys, nullptr, 0))
                return std::nullopt;
            roots.push_back(std::move(node));
        }
        return roots;
    }

  private:
    // Keys and values up to the closing brace; values only inside a key (`values` non-null).
    bool Body(std::vector<KeyNode>& subkeys,
              std::vector<std::pair<std::string, std::string>>* values, int depth) {
        if (depth > kMaxDepth)
            return false;
        for (;;) {
            // A closing brace ends this body. Running out of tokens before it is a failure, so
            // braces must balance.
            if (Take(Token::Close))
                return true;
            const Token* t = Peek();
            if (!t)
                return false;
            // `val` is a keyword only as a bare word, in any case; a quoted 'val' is taken as a
            // key name.
            if (t->kind == Token::Word && EqualNoCase(t->text, "val")) {
                ++pos_;
                std::optional<std::string> name = Name();
                std::optional<std::string> value;
                if (!values || !name || !Take(Token::Equals) || !(value = Value()))
                    return false;
                values->emplace_back(std::move(*name), std::move(*value));
                continue;
            }
            // Anything that is not a closing brace or `val` must start a key.
            KeyNode key;
            if (!Key(key, depth))
                return false;
            subkeys.push_back(std::move(key));
        }
    }

    bool Key(KeyNode& key, int depth) {
        // Only one modifier word is read. In "NoRemove ForceRemove X", the second word would
        // become the key's name.
        if (const Token* t = Peek(); t && t->kind == Token::Word) {
            if (EqualNoCase(t->text, "ForceRemove"))
                key.modifier = Modifier::ForceRemove;
            else if (EqualNoCase(t->text, "NoRemove"))
                key.modifier = Modifier::NoRemove;
            else if (EqualNoCase(t->text, "Delete"))
                key.modifier = Modifier::Delete;
            if (key.modifier != Modifier::None)
                ++pos_;
        }
        std::optional<std::string> name = Name();
        if (!name)
            return false;
        key.name = std::move(*name);
        // A key may carry a default value such as `= s 'text'`. A missing or malformed value after
        // '=' fails the parse.
        if (Take(Token::Equals) && !(key.defaultValue = Value()))
            return false;
        // Without a following brace the key has no values or subkeys.
        if (Take(Token::Open))
            return Body(key.subkeys, &key.values, depth + 1);
        return true;
    }

    // A key or value name: a word or a quoted string, without separators or control characters.
    std::optional<std::string> Name() {
        const Token* t = Peek();
        if (!t || (t->kind != Token::Word && t->kind != Token::Quoted))
            return std::nullopt;
        ++pos_;
        // An empty quoted name '' is rejected, and so is a backslash. Register passes the name to
        // Create, which would split it into a path.
        if (t->text.empty())
            return std::nullopt;
        for (char c : t->text)
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
        return t->text;
    }

    // `s 'text'` or `d number` (the number may be quoted); a number is stored as decimal text.
    std::optional<std::string> Value() {
        // The type word comes first; only `s` and `d` are accepted below.
        const Token* type = Take(Token::Word);
        if (!type)
            return std::nullopt;
        const Token* t = Peek();
        if (!t)
            return std::nullopt;
        // `s` requires a quoted string; a bare word after it fails.
        if (EqualNoCase(type->text, "s") && t->kind == Token::Quoted) {
            ++pos_;
            return t->text;
        }
        // `d` accepts a bare or quoted number; for example, d '0x10' is stored as "16".
        if (!EqualNoCase(type->text, "d") || (t->kind != Token::Quoted && t->kind != Token::Word))
            return std::nullopt;
        ++pos_;
        std::optional<uint32_t> n = Number(t->text);
        if (!n)
            return std::nullopt;
        return std::to_string(*n);
    }

    // Parses a decimal or 0x-prefixed hex number up to UINT32_MAX, with no sign or spaces allowed.
    // A bare "0x" stays base 10 and then fails on the 'x'.
    static std::optional<uint32_t> Number(std::string_view text) {
        unsigned base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty())
            return std::nullopt;
        uint64_t v = 0;
        for (char c : text) {
            unsigned digit = c >= '0' && c <= '9'                 ? unsigned(c - '0')
                             : base == 16 && c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                             : base == 16 && c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                                  : 99u;
            if (digit >= base)
                return std::nullopt;
            v = v * base + digit;
            // Checking after each digit in 64 bits keeps v*base from overflowing. For example,
            // 4294967296 fails at its last digit.
            if (v > UINT32_MAX)
                return std::nullopt;
        }
        return static_cast<uint32_t>(v);
    }

    const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    // Consumes the next token only when it has the wanted kind; otherwise pos_ is left unchanged.
    const Token* Take(Token::Kind kind) {
        const Token* t = Peek();
        if (!t || t->kind != kind)
            return nullptr;
        ++pos_;
        return t;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
};

// Delete removes the key and ignores its values and subkeys. ForceRemove drops the old subtree
// first, so entries not in the script are lost. Otherwise existing entries are kept and same-named
// values are overwritten.
void Register(RegistryKey& parent, const KeyNode& node) {
    if (node.modifier == Modifier::Delete) {
        parent.Remove(node.name);
        return;
    }
    if (node.modifier == Modifier::ForceRemove)
        parent.Remove(node.name);
    RegistryKey& key = parent.Create(node.name);
    if (node.defaultValue)
        key.SetValue("", *node.defaultValue);
    for (const auto& [name, value] : node.values)
        key.SetValue(name, value);
    for (const KeyNode& sub : node.subkeys)
        Register(key, sub);
}

// A key without NoRemove is removed with its whole subtree, including entries the script never
// named; this applies to Delete keys too. A NoRemove key stays, loses only the listed values, and
// keeps its default value.
void Unregister(RegistryKey& parent, const KeyNode& node) {
    if (node.modifier != Modifier::NoRemove) {
        parent.Remove(node.name);
        return;
    }
    RegistryKey* key = parent.Find(node.name);
    if (!key)
        return;
    for (const auto& [name, value] : node.values)
        key->RemoveValue(name);
    for (const KeyNode& sub : node.subkeys)
        Unregister(*key, sub);
}

}  // namespace

// The text is substituted, tokenized and fully parsed before `root` is touched, so E_INVALIDARG
// leaves the tree as it was. An allocation failure becomes E_OUTOFMEMORY, which RegistryUpdate
// treats as a failure and does not write.
HRESULT RegistrarApply(RegistryKey& root, std::string_view script,
                       const RegistrarVariables& variables, bool registering) {
    try {
        std::optional<std::string> text = Substitute(script, variables);
        if (!text)
            return E_INVALIDARG;
        std::optional<std::vector<Token>> tokens = Tokenize(*text);
        if (!tokens)
            return E_INVALIDARG;
        std::optional<std::vector<RootNode>> roots = Parser(std::move(*tokens)).Script();
        if (!roots)
            return E_INVALIDARG;
        for (const RootNode& r : *roots) {
            // Create is used even when unregistering, so the root key always exists afterwards.
            RegistryKey& rootKey = root.Create(r.name);
            for (const KeyNode& node : r.subkeys)
                registering ? Register(rootKey, node) : Unregister(rootKey, node);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegistrarRun(std::string_view script, const RegistrarVariables& variables,
                     bool registering) {
    // Runs inside RegistryUpdate, so the file is locked, read, changed and written once. A script
    // that fails to parse writes nothing.
    return RegistryUpdate(
        [&](RegistryKey& root) { return RegistrarApply(root, script, variables, registering); });
}
