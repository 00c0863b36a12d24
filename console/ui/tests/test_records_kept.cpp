// What a user can keep: "保存日志..." in the bottom row, the question on closing with collected
// records the log alone holds, and the log line each export writes.
#include <QFile>
#include <QProgressBar>

#include "gui_fixture.h"

namespace uitest {
namespace {

const QString kUnsaved = QStringLiteral("有尚未保存的采集记录，是否保存？");

class RecordsKept : public WindowTest {
  protected:
    // One record collected with the trade page's "读取".
    void CollectOne() {
        line_->With(1, [](Terminal& t) { t.AddTrade(SomeTrade()); });
        PollState();
        Press(Tab("交易记录"), 1020);
        ASSERT_NE(Log().find("卡号：\t\t100044"), std::string::npos) << Log();
        // The page hears of the record through a queued signal.
        QApplication::processEvents();
    }
    QAbstractButton* SaveLogButton() { return window_->findChild<QAbstractButton*>("saveLog"); }
    static QByteArray Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(RecordsKept, SaveLogSitsInTheBottomRowAndWritesTheLog) {
    QAbstractButton* save = SaveLogButton();
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->text(), "保存日志...");
    // On the row of 退出, clear of its neighbours, wherever the window's size puts them.
    for (const QSize& size : {window_->size(), window_->minimumSize(), QSize(1400, 900)}) {
        window_->resize(size);
        QWidget* exit = Find<QWidget>(window_.get(), 2);
        EXPECT_EQ(save->geometry().center().y(), exit->geometry().center().y());
        for (const char* other : {"progress", "cancel", "trafficButton", "siteButton", "about"})
            EXPECT_FALSE(
                save->geometry().intersects(window_->findChild<QWidget*>(other)->geometry()))
                << other;
        EXPECT_FALSE(save->geometry().intersects(exit->geometry()));
        EXPECT_TRUE(window_->rect().contains(save->geometry()));
    }

    PollState();
    const std::string path = WriteFile("log.txt", {});
    chooser_.Answer({QString::fromStdString(path)});
    save->click();
    ASSERT_EQ(chooser_.requests.size(), 1u);
    EXPECT_EQ(chooser_.requests[0].title, "保存日志");
    EXPECT_EQ(Read(path).toStdString(), "错误码：0x00\t请求码：0x00\n");
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

TEST_F(RecordsKept, ClosingWithCollectedRecordsAsksWhetherToSaveThem) {
    struct Case {
        const char* name;
        std::optional<SaveAnswer> answer;  // none: no question expected
        bool collect;
        bool chooseFile;   // the file dialog ends with a file
        bool savedBefore;  // "保存日志..." pressed after the record came
        bool closes;
        bool written;
    };
    for (const Case& c : std::vector<Case>{
             {"是 saves and closes", SaveAnswer::Save, true, true, false, true, true},
             {"是 then no file stays open", SaveAnswer::Save, true, false, false, false, false},
             {"否 closes unsaved", SaveAnswer::Discard, true, false, false, true, false},
             {"取消 stays open", SaveAnswer::Cancel, true, false, false, false, false},
             {"nothing collected", std::nullopt, false, false, false, true, false},
             {"saved already", std::nullopt, true, false, true, true, false},
         }) {
        Start(LineConfig{});
        boxes_.asked.clear();
        chooser_.requests.clear();
        if (c.collect)
            CollectOne();
        if (c.savedBefore) {
            chooser_.Answer({QString::fromStdString(WriteFile("before.txt", {}))});
            SaveLogButton()->click();
            chooser_.requests.clear();
        }
        const std::string path = WriteFile(std::string(c.name) + ".txt", {});
        if (c.answer)
            boxes_.saveAnswers.push_back(*c.answer);
        if (c.chooseFile)
            chooser_.Answer({QString::fromStdString(path)});
        else
            chooser_.Answer({});
        window_->reject();
        EXPECT_EQ(boxes_.asked, c.answer ? QStringList{kUnsaved} : QStringList{}) << c.name;
        EXPECT_EQ(window_->isVisible(), !c.closes) << c.name;
        EXPECT_EQ(chooser_.requests.size(), c.answer == SaveAnswer::Save ? 1u : 0u) << c.name;
        const QByteArray written = Read(path);
        if (c.written)
            EXPECT_EQ(written.toStdString(), Log()) << c.name;
        else
            EXPECT_TRUE(written.isEmpty()) << c.name;
        boxes_.saveAnswers.clear();
        chooser_.answers.clear();
    }
}

// The log box's own "保存日志..." (its context menu) keeps the records as the button does.
TEST_F(RecordsKept, ALogSavedFromItsContextMenuIsNotAskedForAgain) {
    CollectOne();
    chooser_.Answer({QString::fromStdString(WriteFile("menu.txt", {}))});
    window_->LogBox()->SaveLog();  // what the menu's action calls
    window_->reject();
    EXPECT_TRUE(boxes_.asked.isEmpty());
    EXPECT_FALSE(window_->isVisible());
}

// Closing while a record is being collected: the question comes once the action has ended.
TEST_F(RecordsKept, TheQuestionWaitsForTheActionInFlight) {
    CollectOne();
    line_->AddFault(1, FaultRule{kStatePoll, Fault{FaultKind::Late, 300}, -1});
    SetText(window_.get(), 1009, "1");
    Find<QAbstractButton>(window_.get(), 1010)->click();
    boxes_.saveAnswers.push_back(SaveAnswer::Discard);
    window_->reject();
    EXPECT_TRUE(boxes_.asked.isEmpty());
    ASSERT_TRUE(ProcessUntil([&] { return !window_->isVisible(); }));
    EXPECT_EQ(boxes_.asked, QStringList{kUnsaved});
}

}  // namespace
}  // namespace uitest
