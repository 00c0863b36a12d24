// The log box as rendered: tabbed values of a trade record and of the error-trade listing stand
// in columns, the saved text keeps the tab characters, and control characters from files are
// shown rather than obeyed.
#include <QFile>
#include <QTextBlock>
#include <algorithm>
#include <set>

#include "gui_fixture.h"
#include "sim/trade_record.h"

namespace uitest {
namespace {

class LogLayout : public WindowTest {
  protected:
    // Where each tab-separated field of the log's line `line` starts, in pixels.
    std::vector<int> FieldStarts(int line) {
        CLogBox* log = window_->LogBox();
        const QTextBlock block = log->document()->findBlockByNumber(line);
        const QString text = block.text();
        std::vector<int> starts;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] != '\t' && (i == 0 || text[i - 1] == '\t')) {
                QTextCursor at(block);
                at.setPosition(block.position() + i);
                starts.push_back(log->cursorRect(at).left());
            }
        }
        return starts;
    }
    int LineOf(const QString& prefix) {
        const QTextDocument* doc = window_->LogBox()->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(prefix))
                return b.blockNumber();
        ADD_FAILURE() << "no line " << prefix.toStdString();
        return 0;
    }
};

TEST_F(LogLayout, TheValuesOfATradeRecordStartAtOneX) {
    line_->With(1, [](Terminal& t) { t.AddTrade(SomeTrade()); });
    PollState(1);
    Press(Tab("交易记录"), 1020);
    std::vector<int> valueStarts;
    for (const char* label :
         {"卡号：", "终端号：", "交易类型：", "交易金额：", "余额：", "流水号：", "交易时间："}) {
        const std::vector<int> starts = FieldStarts(LineOf(QString::fromUtf8(label)));
        ASSERT_EQ(starts.size(), 2u) << label;
        valueStarts.push_back(starts[1]);
    }
    EXPECT_EQ(std::set<int>(valueStarts.begin(), valueStarts.end()).size(), 1u)
        << ::testing::PrintToString(valueStarts);

    const std::string path = WriteFile("log.txt", {});
    chooser_.Answer({QString::fromStdString(path)});
    window_->LogBox()->SaveLog();
    QFile saved(QString::fromStdString(path));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_NE(saved.readAll().indexOf("卡号：\t\t100044\n"), -1);
}

TEST_F(LogLayout, TheErrorTradeListingStandsInColumns) {
    // Wide enough that no listing line wraps.
    window_->resize(1600, window_->height());
    // A card number takes one tab, its caption two: numbers of eight digits and more line up;
    // amounts up to 9999.99 keep to their column.
    TradeFields narrow = SomeTrade();
    narrow.cardNumber = 10000044;
    TradeFields wide = SomeTrade();
    wide.cardNumber = 4000000000u;
    wide.amountCents = 123456;
    wide.balanceCents = 999999;
    wide.serial = 65000;
    const std::string lines = ErrorTradeLine(narrow) + "\n" + ErrorTradeLine(wide) + "\n";
    chooser_.Answer(
        {QString::fromStdString(WriteFile("errors.txt", Bytes(lines.begin(), lines.end())))});
    Press(Tab("读错误记录"), 1010);
    const std::vector<int> first = FieldStarts(LineOf("10000044\t"));
    const std::vector<int> second = FieldStarts(LineOf("4000000000\t"));
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(first, second);
    // The header's captions over the columns.
    const std::vector<int> header = FieldStarts(LineOf("卡号\t"));
    ASSERT_EQ(header.size(), 8u);
    EXPECT_EQ(header, std::vector<int>(first.begin(), first.begin() + 8));
}

// Comments of an error-trade file come into the log as the file has them.
TEST_F(LogLayout, ControlCharactersFromAFileAreShownEscaped) {
    const struct {
        std::string comment;
        std::string shown;
    } cases[] = {
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"\x1b[2J", "\\x1b[2J"},
        {"ab\b\bcd", "ab\\x08\\x08cd"},
        {"x\ry", "x\\x0dy"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b"
         "31m",
         "c1\\xc2\\x9b31m"},
        {"tab\tkept", "tab\tkept"},
    };
    std::string lines;
    for (const auto& c : cases) {
        const std::string line = ErrorTradeLine(SomeTrade());
        lines += line.substr(0, line.rfind(':')) + ":" + c.comment + "\n";
    }
    chooser_.Answer(
        {QString::fromStdString(WriteFile("errors.txt", Bytes(lines.begin(), lines.end())))});
    Press(Tab("读错误记录"), 1010);
    const std::string log = Log();
    for (const auto& c : cases)
        EXPECT_NE(log.find(":" + c.shown + "\n"), std::string::npos) << c.shown << "\n" << log;
    const auto control = std::find_if(log.begin(), log.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return (b < 0x20 && b != '\t' && b != '\n') || b == 0x7f;
    });
    EXPECT_EQ(control, log.end()) << log;
    EXPECT_EQ(log.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace uitest
