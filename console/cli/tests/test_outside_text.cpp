// Text from files a stranger may have written reaches the terminal with its control
// characters shown, not obeyed, and machine-readable output with its bytes decodable.
#include <csv.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli_fixture.h"

namespace clitest {
namespace {

// A line name as the lines file gives it, as text output shows it, and as a CSV or JSON row
// holds it.
struct OutsideName {
    const char* what;
    std::string name;
    std::string shown;
    std::string stored;
};

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const std::vector<OutsideName>& Names() {
    static const std::vector<OutsideName> names{
        {"title and bell", "t\x1b]0;owned\x07", "t\\x1b]0;owned\\x07", "t\x1b]0;owned\x07"},
        {"clear screen", "c\x1b[2J\x1b[H", "c\\x1b[2J\\x1b[H", "c\x1b[2J\x1b[H"},
        {"backspaces", "b\b\b\b", "b\\x08\\x08\\x08", "b\b\b\b"},
        {"nul", std::string("n\0ul", 4), "n\\x00ul", std::string("n\0ul", 4)},
        {"delete", "d\x7f", "d\\x7f", "d\x7f"},
        {"C1 control",
         "e\xc2\x9b"
         "31m",
         "e\\xc2\\x9b31m",
         "e\xc2\x9b"
         "31m"},
        {"8-bit control",
         "f\x9b"
         "31m",
         "f\\x9b31m", "f" + kReplacement + "31m"},
        {"not UTF-8", "g\xff\xfe", "g\\xff\\xfe", "g" + kReplacement + kReplacement},
        {"cut sequence",
         "h\xe4\xb8"
         "x",
         "h\\xe4\\xb8x", "h" + kReplacement + "x"},
        {"surrogate", "s\xed\xa0\x80", "s\\xed\\xa0\\x80",
         "s" + kReplacement + kReplacement + kReplacement},
        {"overlong", "o\xc0\xaf", "o\\xc0\\xaf", "o" + kReplacement + kReplacement},
        {"beyond U+10FFFF", "u\xf4\x90\x80\x80", "u\\xf4\\x90\\x80\\x80",
         "u" + kReplacement + kReplacement + kReplacement + kReplacement},
        {"cut at the end", "z\xf0\x9f\x98", "z\\xf0\\x9f\\x98", "z" + kReplacement},
        {"four bytes", "k\xf0\x9f\x98\x80", "k\xf0\x9f\x98\x80", "k\xf0\x9f\x98\x80"},
        {"plain", "东区", "东区", "东区"},
    };
    return names;
}

// Where the first byte a terminal would obey is: C0 but tab and line feed, or DEL (which
// JSON need not escape, and terminals ignore).
size_t FindControl(const std::string& text, bool orDelete = true) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t' && b != '\n') || (orDelete && b == 0x7f))
            return i;
    }
    return std::string::npos;
}

std::multiset<std::string> LinesOf(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// Well-formed UTF-8 throughout: the JSON writer refuses anything else.
bool Utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

class OutsideText : public CliTest {
  protected:
    // One line per name, each on a converter of its own with terminal 1.
    std::string LinesFile() {
        std::string text;
        for (const auto& n : Names()) {
            lines_.push_back(std::make_shared<Line>(LineConfig{{1}}));
            converters_.push_back(ConverterEndpoint::OnFreeLoopback(lines_.back()));
            text += n.name + " tcp://" + converters_.back()->Ip() + ":" +
                    std::to_string(converters_.back()->TcpPort()) + " 1\n";
        }
        return scratch_.Write("lines.txt", Bytes(text.begin(), text.end()));
    }

    std::vector<std::shared_ptr<Line>> lines_;
    std::vector<std::unique_ptr<ConverterEndpoint>> converters_;
};

TEST_F(OutsideText, LineNamesAreShownEscapedInTextAndDecodableInRows) {
    const std::string path = LinesFile();
    const VktmRun text = RunVktm({"--lines", path, "state"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(FindControl(text.out), std::string::npos) << text.out;
    EXPECT_TRUE(Utf8(text.out)) << text.out;  // no stray byte from C1 either
    EXPECT_EQ(text.out.find("\xc2\x9b"), std::string::npos) << text.out;
    const auto printed = LinesOf(text.out);
    for (const auto& n : Names()) {
        SCOPED_TRACE(n.what);
        EXPECT_EQ(printed.count(n.shown + " 1: " + kStateLine), 1u) << text.out;
        // The summary is printf-formatted: a name ends at a NUL there.
        const std::string summed = n.shown.substr(0, n.shown.find("\\x00"));
        EXPECT_EQ(printed.count("line " + summed + ": 1 terminals, 1 done, 0 failed"), 1u);
    }

    std::set<std::string> stored;
    for (const auto& n : Names())
        stored.insert(n.stored);
    const VktmRun json = RunVktm({"--format", "json", "--lines", path, "state"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(FindControl(json.out, false), std::string::npos);  // JSON escapes them itself
    EXPECT_EQ(FindControl(json.err), std::string::npos) << json.err;
    std::set<std::string> inJson;
    std::istringstream rows(json.out);
    for (std::string row; std::getline(rows, row);)
        inJson.insert(nlohmann::json::parse(row).at("line").get<std::string>());
    EXPECT_EQ(inJson, stored);

    const VktmRun csv = RunVktm({"--format", "csv", "--lines", path, "state"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(FindControl(csv.err), std::string::npos) << csv.err;
    EXPECT_TRUE(Utf8(csv.out));
    struct Reader {
        std::vector<std::vector<std::string>> rows{{}};
    } reader;
    csv_parser parser;
    ASSERT_EQ(csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI), 0);
    const auto field = [](void* s, size_t n, void* data) {
        static_cast<Reader*>(data)->rows.back().emplace_back(static_cast<char*>(s), n);
    };
    const auto record = [](int, void* data) { static_cast<Reader*>(data)->rows.emplace_back(); };
    EXPECT_EQ(csv_parse(&parser, csv.out.data(), csv.out.size(), field, record, &reader),
              csv.out.size());
    EXPECT_EQ(csv_fini(&parser, field, record, &reader), 0);
    csv_free(&parser);
    reader.rows.pop_back();
    ASSERT_GT(reader.rows.size(), 1u);
    ASSERT_EQ(reader.rows[0][0], "line");
    std::set<std::string> inCsv;
    for (size_t i = 1; i < reader.rows.size(); ++i) {
        EXPECT_EQ(reader.rows[i].size(), reader.rows[0].size());
        inCsv.insert(reader.rows[i][0]);
    }
    EXPECT_EQ(inCsv, stored);
}

TEST_F(OutsideText, ErrorFileCommentsAreShownEscaped) {
    std::string file;
    std::vector<std::string> shown;
    for (const auto& n : Names()) {
        if (n.name.find('\0') != std::string::npos || n.name != n.stored)
            continue;  // the listing reads other bytes as GBK, and ends at a NUL
        const std::string line = ErrorTradeLine(SomeTrade());
        file += line.substr(0, line.rfind(':')) + ":" + n.name + "\n";
        shown.push_back(":" + n.shown + "\n");
    }
    const std::string path = WriteFile("errors.txt", Bytes(file.begin(), file.end()));
    const VktmRun run = RunVktm({"errors-list", path},
                                {{"VKTM_ERROR_LOG", (scratch_.Path() / "ErrorLog.txt").string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FindControl(run.out), std::string::npos) << run.out;
    for (const auto& s : shown)
        EXPECT_NE(run.out.find(s), std::string::npos) << s << "\n" << run.out;
}

}  // namespace
}  // namespace clitest
