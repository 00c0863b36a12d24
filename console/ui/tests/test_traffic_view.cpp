// "通信监视" against the simulated line: rows for the real groups in converter and serial
// (pseudo-terminal) mode, a fault highlighted and kept by the faults-only filter, saved text and
// CSV read back, the bounded history, and clearing.
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTableView>

#include "csv_reader.h"
#include "gui_fixture.h"
#include "sim/frame.h"
#include "sim/pty_endpoint.h"

namespace uitest {
namespace {

QStringList Meanings(const CTrafficModel& model) {
    QStringList meanings;
    for (const TrafficRow& r : model.Rows())
        meanings << r.meaning;
    return meanings;
}

bool HasFault(const CTrafficModel& model) {
    for (const TrafficRow& r : model.Rows()) {
        if (r.fault)
            return true;
    }
    return false;
}

class TrafficView : public WindowTest {
  protected:
    CTrafficView* View() { return window_->Traffic(); }
    // Shows the view with its button and waits until a fault row has come in.
    void WaitForFault() {
        ASSERT_TRUE(ProcessUntil([&] { return HasFault(*View()->Model()); }))
            << Meanings(*View()->Model()).join('\n').toStdString();
    }
    QByteArray Saved(const char* button, const QString& name) {
        const QString path = QString::fromStdString(scratch_.Write(name.toStdString(), {}));
        chooser_.Answer({path});
        View()->findChild<QAbstractButton*>(button)->click();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

TEST_F(TrafficView, ShowsEachGroupOfTheConverterLinkAndMarksABadChecksum) {
    auto* button = window_->findChild<QAbstractButton*>("trafficButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(View()->isVisible());
    button->click();
    EXPECT_TRUE(View()->isVisible());
    EXPECT_EQ(View()->windowTitle(), "通信监视");

    line_->AddFault(1, FaultRule{0x62, Fault{FaultKind::BadChecksum, {}}, 1});
    PollState();
    Press(Tab("设备信息"), 1012);
    WaitForFault();
    const CTrafficModel& model = *View()->Model();
    const auto& rows = model.Rows();
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.fault; });
    EXPECT_EQ(bad->direction, "收");
    EXPECT_EQ(bad->meaning, "应答 0x62 读版本；版本 0x0300；校验错");
    // The rest after the first three bytes: the second data byte and the inverted check byte.
    Bytes wire = EncodeFrame(Frame{0x62, {0x03, 0x00}});
    wire.back() ^= 0xFF;
    EXPECT_EQ(bad->hex, QString::asprintf("00 %02X", wire.back()));
    const int badRow = static_cast<int>(bad - rows.begin());
    EXPECT_TRUE(model.data(model.index(badRow, 3), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 3), Qt::BackgroundRole).isValid());
    const QStringList meanings = Meanings(model);
    EXPECT_TRUE(meanings.contains("转换器：地址字节（标记校验） 应答 0x01"));
    EXPECT_TRUE(meanings.contains("地址 1"));
    EXPECT_TRUE(meanings.contains("请求 0x62 读版本"));

    // Faults only: the view keeps the bad reply and nothing else.
    auto* only = View()->findChild<QAbstractButton*>("trafficFaultsOnly");
    only->click();
    QAbstractItemModel* shown = View()->Table()->model();
    ASSERT_EQ(shown->rowCount(), 1);
    EXPECT_EQ(shown->index(0, 3).data().toString(), bad->meaning);
    const QByteArray faultsText = Saved("trafficSaveText", "faults.txt");
    EXPECT_EQ(faultsText,
              (bad->time + "\t收\t" + bad->hex + "\t故障：" + bad->meaning + "\n").toUtf8());
    only->click();
    EXPECT_EQ(shown->rowCount(), model.rowCount());

    // The CSV holds every row as the model has it.
    const auto records = ReadCsv(Saved("trafficSaveCsv", "traffic.csv"));
    ASSERT_EQ(records.size(), rows.size() + 1);
    EXPECT_EQ(records[0], (QStringList{"时间", "方向", "字节", "含义", "故障"}));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TrafficRow& r = rows[i];
        EXPECT_EQ(records[i + 1],
                  (QStringList{r.time, r.direction, r.hex, r.meaning, r.fault ? "1" : "0"}))
            << Text(records[i + 1]);
    }

    View()->findChild<QAbstractButton*>("trafficClear")->click();
    EXPECT_EQ(model.rowCount(), 0);
    View()->close();
    EXPECT_FALSE(button->isChecked());
}

// Serial mode on a pseudo-terminal, a state reply with a bad check byte.
TEST(TrafficViewSerial, MarksABadStateReplyOnThePseudoTerminal) {
    auto line = std::make_shared<Line>(LineConfig{});
    line->AddFault(1, FaultRule{kStatePoll, Fault{FaultKind::BadChecksum, {}}, 1});
    PtyWindow on(line);
    ASSERT_TRUE(on.PollTerminal1());
    const CTrafficModel& model = *on.window.Traffic()->Model();
    ASSERT_TRUE(ProcessUntil([&] { return HasFault(model); }))
        << Meanings(model).join('\n').toStdString();
    const auto& rows = model.Rows();
    ASSERT_GE(rows.size(), 2u);
    // The link's own row first: which device it opened, and how.
    EXPECT_EQ(rows[0].direction, "打开");
    EXPECT_TRUE(rows[0].meaning.startsWith("链路打开：串口 1 /dev/pts/"))
        << rows[0].meaning.toStdString();
    EXPECT_EQ(rows[1].direction, "发 标记");
    EXPECT_EQ(rows[1].hex, "01");
    EXPECT_EQ(rows[1].meaning, "地址 1");
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.fault; });
    EXPECT_EQ(bad->meaning, "应答 0x61 状态应答；地址 1 错误码 0x00（已执行）请求码 0x00；校验错");
}

TEST(TrafficModel, KeepsTheNewestRowsUpToItsCapacity) {
    CTrafficModel model(3);
    const auto rows = [](std::initializer_list<const char*> meanings) {
        std::vector<TrafficRow> r;
        for (const char* m : meanings)
            r.push_back({{}, {}, {}, m, false});
        return r;
    };
    model.Append(rows({"a", "b"}));
    model.Append(rows({"c", "d"}));
    EXPECT_EQ(Meanings(model), (QStringList{"b", "c", "d"}));
    model.Append(rows({"e", "f", "g", "h"}));
    EXPECT_EQ(Meanings(model), (QStringList{"f", "g", "h"}));
}

}  // namespace
}  // namespace uitest
