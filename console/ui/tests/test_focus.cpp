// Keyboard focus in the window: the Tab order through the top strip, the shown page, the log and
// the bottom row; Tab leaving the log; focus coming back to where it was when an action ends.
#include <QTest>

#include "gui_fixture.h"

namespace uitest {
namespace {

class Focus : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // The controls Tab visits from `first` until it comes back to it.
    std::vector<QWidget*> TabCycle(QWidget* first) {
        first->setFocus(Qt::TabFocusReason);
        first = QApplication::focusWidget();
        std::vector<QWidget*> cycle{QApplication::focusWidget()};
        for (int i = 0; i < 100; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == cycle.front())
                break;
            // A date field takes Tab from part to part first.
            if (QApplication::focusWidget() != cycle.back())
                cycle.push_back(QApplication::focusWidget());
        }
        return cycle;
    }
    QWidget* Top(int id) { return Find<QWidget>(window_.get(), id); }
};

// The widget that takes the focus for `w`.
QWidget* Focused(QWidget* w) {
    while (w && w->focusProxy())
        w = w->focusProxy();
    return w;
}

std::vector<std::string> Names(const std::vector<QWidget*>& widgets) {
    std::vector<std::string> names;
    for (QWidget* w : widgets)
        names.push_back(w ? (w->objectName().isEmpty() ? w->metaObject()->className()
                                                       : w->objectName().toStdString())
                          : "(none)");
    return names;
}

TEST_F(Focus, TabGoesThroughTheTopStripTheShownPageTheLogAndTheBottomRow) {
    struct Case {
        const char* tab;
        std::vector<int> pageIds;  // in reading order
    };
    for (const Case& c :
         std::vector<Case>{{"交易记录", {1020, 1025, 1021, 1027, 1023, 1024, 1022, 1026, 1017}},
                           {"文件下载", {1021, 1022, 1023, 1024, 1027, 1026, 1025}},
                           {"时间日期", {1043, 1018, 1019, 1016, 1002}},
                           {"线路扫描", {1061, 1062, 1063, 1064, 1065}}}) {
        QWidget* page = Tab(QString::fromUtf8(c.tab));
        // From the baud field; IP mode, so the serial port field and its device are disabled.
        std::vector<QWidget*> expected{Top(1023), Top(1009),       Top(1010), Top(1022),
                                       Top(1033), Top(1008),       Top(1034), Top(1071),
                                       Top(1072), window_->Sheet()};
        for (int id : c.pageIds)
            expected.push_back(Find<QWidget>(page, id));
        expected.push_back(window_->LogBox());
        // 取消 is disabled while no action runs.
        expected.push_back(window_->findChild<QWidget*>("saveLog"));
        expected.push_back(window_->findChild<QWidget*>("trafficButton"));
        expected.push_back(window_->findChild<QWidget*>("siteButton"));
        expected.push_back(window_->findChild<QWidget*>("about"));
        expected.push_back(Top(2));  // the unchecked radio takes no Tab stop
        for (QWidget*& w : expected)
            w = Focused(w);
        const std::vector<QWidget*> cycle = TabCycle(Top(1023));
        EXPECT_EQ(cycle, expected) << c.tab << "\n"
                                   << ::testing::PrintToString(Names(cycle)) << "\n"
                                   << ::testing::PrintToString(Names(expected));
    }
}

TEST_F(Focus, TabLeavesTheLogWithoutWritingIntoIt) {
    PollState();
    const QString text = window_->LogBox()->toPlainText();
    window_->LogBox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window_->LogBox(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window_->findChild<QWidget*>("saveLog"));
    EXPECT_EQ(window_->LogBox()->toPlainText(), text);
}

TEST_F(Focus, TheControlThatStartedAnActionHasTheFocusAgainWhenItEnds) {
    QWidget* state = Top(1010);
    QWidget* read = Find<QWidget>(Tab("交易记录"), 1020);
    SetText(window_.get(), 1009, "1");
    const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> starts{
        {"space", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Space); }},
        {"click", [](QWidget* b) { QTest::mouseClick(b, Qt::LeftButton); }}};
    for (QWidget* button : {state, read}) {
        for (const auto& [how, start] : starts) {
            button->setFocus(Qt::TabFocusReason);
            start(button);
            ASSERT_TRUE(window_->Runner().Busy()) << how;
            EXPECT_NE(QApplication::focusWidget(), button) << how;  // disabled meanwhile
            WaitIdle();
            EXPECT_EQ(QApplication::focusWidget(), button)
                << how << " " << button->objectName().toStdString();
        }
    }
}

TEST_F(Focus, FocusTheOperatorMovedDuringAnActionStaysWhereHeMovedIt) {
    QWidget* state = Top(1010);
    SetText(window_.get(), 1009, "1");
    state->setFocus(Qt::TabFocusReason);
    QTest::keyClick(state, Qt::Key_Space);
    ASSERT_TRUE(window_->Runner().Busy());
    window_->LogBox()->setFocus(Qt::MouseFocusReason);
    WaitIdle();
    EXPECT_EQ(QApplication::focusWidget(), window_->LogBox());
}

}  // namespace
}  // namespace uitest
