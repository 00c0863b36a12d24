// The scan page against a simulated line: its table lists exactly the terminals that answer, in
// address order, found by the first pass or only by the closing one; the export reads back as
// the same rows through a CSV reader, after a byte-order mark; "取消" stops a scan.
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>

#include "csv_reader.h"
#include "gui_fixture.h"
#include "scan_page.h"

namespace uitest {
namespace {

// One terminal of the line and the row it must have.
struct ScanTerminal {
    uint8_t address;
    std::function<void(Line&)> setup;
    QStringList row;  // a clock other than "读取失败" stands for any valid time
};

class ScanPageTest : public WindowTest {
  protected:
    // A line with these terminals, the window on it, and the scan page shown.
    CPageScan* Open(const std::vector<ScanTerminal>& terminals) {
        std::vector<uint8_t> addresses;
        for (const auto& t : terminals)
            addresses.push_back(t.address);
        Start(LineConfig{addresses});
        for (const auto& t : terminals) {
            line_->With(t.address, [&](Terminal& s) {
                s.State().hardwareVersion = static_cast<uint16_t>(0x0300 + t.address);
                s.State().gid = {t.address, 0, 0, 0, 0, 0, 0, 0xA5};
            });
            if (t.setup)
                t.setup(*line_);
        }
        auto* page = qobject_cast<CPageScan*>(Tab("线路扫描"));
        EXPECT_NE(page, nullptr);
        return page;
    }
    void Scan(CPageScan* page, int from, int to) {
        Find<QSpinBox>(page, 1061)->setValue(from);
        Find<QSpinBox>(page, 1062)->setValue(to);
        Press(page, 1063);
    }
    static void ExpectRows(const QList<QStringList>& rows, const std::vector<QStringList>& want) {
        ASSERT_EQ(static_cast<size_t>(rows.size()), want.size());
        const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$");
        for (size_t i = 0; i < want.size(); ++i) {
            const QStringList& row = rows[static_cast<qsizetype>(i)];
            ASSERT_EQ(row.size(), 5);
            EXPECT_EQ(Text(row.mid(0, 4)), Text(want[i].mid(0, 4)));
            if (want[i][4] == "读取失败")
                EXPECT_EQ(row[4], "读取失败");
            else
                EXPECT_TRUE(time.match(row[4]).hasMatch()) << row[4].toStdString();
        }
    }
    // The addresses of the terminal lines in the log, in the order they came.
    std::vector<int> LoggedAddresses() const {
        std::vector<int> addresses;
        const QRegularExpression line("^设备地址 (\\d+)：", QRegularExpression::MultilineOption);
        auto it = line.globalMatch(QString::fromStdString(Log()));
        while (it.hasNext())
            addresses.push_back(it.next().captured(1).toInt());
        return addresses;
    }
};

const std::vector<ScanTerminal> kTerminals{
    // Its first answer comes long after the scan has ended; the closing pass's poll gets a
    // prompt one.
    {3,
     [](Line& l) {
         l.AddFault(3, FaultRule{kStatePoll, Fault{FaultKind::Late, 20000}, 1});
     },
     {"3", "0x00 / 0x00", "0x0303", "00 00 00 03 A5 00 00 00", "time"}},
    {5,
     [](Line& l) {
         l.With(5, [](Terminal& t) {
             t.State().errorCode = 0x05;
             t.State().requestCode = 0x62;
         });
     },
     {"5", "0x05 / 0x62", "0x0305", "00 00 00 05 A5 00 00 00", "time"}},
    // Its clock reply arrives damaged.
    {8,
     [](Line& l) {
         l.AddFault(8, FaultRule{0x66, Fault{FaultKind::BadChecksum, {}}, 1});
     },
     {"8", "0x00 / 0x00", "0x0308", "00 00 00 08 A5 00 00 00", "读取失败"}},
};

TEST_F(ScanPageTest, TableHoldsTheAnsweringTerminalsByAddressAndExportsThem) {
    CPageScan* page = Open(kTerminals);
    // Slow enough that the closing pass waits longer than the converter's reads do.
    window_->findChild<QComboBox*>(ControlName(1023))->setCurrentText("2400");
    Scan(page, 1, 10);
    // The late terminal came last: the order of the table is the page's own.
    EXPECT_EQ(LoggedAddresses(), (std::vector<int>{5, 8, 3})) << Log();
    EXPECT_NE(Log().find("10 个地址中 3 个应答"), std::string::npos) << Log();
    std::vector<QStringList> want;
    for (const auto& t : kTerminals)
        want.push_back(t.row);
    ExpectRows(page->Rows(), want);
    auto* progress = window_->findChild<QProgressBar*>("progress");
    EXPECT_EQ(progress->maximum(), 20);
    EXPECT_EQ(progress->value(), 20);

    const std::string path = WriteFile("scan.csv", {});
    chooser_.Answer({QString::fromStdString(path)});
    Press(page, 1064);
    ASSERT_EQ(chooser_.requests.size(), 1u);
    EXPECT_EQ(chooser_.requests[0].filter, "CSV 文件(*.csv)|*.csv||");
    EXPECT_EQ(chooser_.requests[0].defaultExtension, "*.csv");
    QFile saved(QString::fromStdString(path));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const auto records = ReadCsvFile(saved.readAll());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(Text(records[0]), "地址 | 状态 | 版本号 | GID | 时钟");
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(Text(records[i]), Text(page->Rows()[static_cast<qsizetype>(i - 1)]));
    EXPECT_TRUE(boxes_.shown.isEmpty());
    // The log names the file, once.
    const std::string saidSaved = "\n已保存到 " + path + "\n";
    EXPECT_EQ(Log().substr(Log().size() - saidSaved.size()), saidSaved) << Log();

    // A new scan starts a new table.
    Scan(page, 4, 6);
    ASSERT_EQ(page->Rows().size(), 1);
    EXPECT_EQ(page->Rows()[0][0], "5");
}

TEST_F(ScanPageTest, StartsWithTheWholeRangeAndTabsInReadingOrder) {
    CPageScan* page = Open({{1, nullptr, {}}});
    for (int id : {1061, 1062}) {
        auto* box = Find<QSpinBox>(page, id);
        EXPECT_EQ(box->minimum(), 0);
        EXPECT_EQ(box->maximum(), 255);
    }
    EXPECT_EQ(Find<QSpinBox>(page, 1061)->value(), 1);
    EXPECT_EQ(Find<QSpinBox>(page, 1062)->value(), 255);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Find<QWidget>(page, 1061)->setFocus();
    for (int id : {1062, 1063, 1064, 1065}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(page, id)) << id;
    }
}

TEST_F(ScanPageTest, CancelStopsTheScanBetweenTwoPolls) {
    CPageScan* page = Open({{1, nullptr, {}}});
    auto* progress = window_->findChild<QProgressBar*>("progress");
    auto* cancel = window_->findChild<QAbstractButton*>("cancel");
    EXPECT_FALSE(cancel->isEnabled());
    Find<QAbstractButton>(page, 1063)->click();  // 1 to 255: many seconds of silent addresses
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(ProcessUntil([&] { return progress->value() >= 2; }));
    cancel->click();
    WaitIdle();
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(progress->maximum(), 510);
    EXPECT_LT(progress->value(), 510);
    const std::string log = Log();
    const std::string last = "扫描已取消。\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    ASSERT_EQ(page->Rows().size(), 1);
    EXPECT_EQ(page->Rows()[0][0], "1");
}

}  // namespace
}  // namespace uitest
