// What the pages do beyond one command: the composed date-time, the running clock, the card
// page's defaults, the voice file list, the database parameters dialog, and the runtime
// failure at start. Reads filling their fields: test_field_refusals.cpp.
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTreeView>

#include "application.h"
#include "file_chooser.h"
#include "font_label.h"
#include "gui_fixture.h"
#include "trade_page.h"

namespace uitest {
namespace {

TEST_F(WindowTest, DateTimeSetSendsTheDayOfOnePickerAndTheTimeOfTheOther) {
    PollState();
    QWidget* page = Tab("时间日期");
    Find<QDateEdit>(page, 1018)->setDate(QDate(2021, 11, 4));
    auto* time = Find<QTimeEdit>(page, 1019);
    // The time picker's own date is set to a different day, so a day taken from the wrong picker
    // would show in the frame; only its time of day may be sent.
    time->setDateTime(QDateTime(QDate(2030, 1, 1), QTime(8, 30, 0)));
    Press(page, 1016);
    const auto sent = State().log.back();
    EXPECT_EQ(sent.function, 0x67);
    // Each field goes out as its two decimal digits written as hex digits, with the year's century
    // dropped: 2021-11-04 08:30:00 becomes 21 11 04 08 30 00.
    EXPECT_EQ(sent.data, (Bytes{0x21, 0x11, 0x04, 0x08, 0x30, 0x00}));
    EXPECT_EQ(Log(), Lines({"错误码：0x00\t请求码：0x00", "设置设备日期成功！"}));
}

TEST_F(WindowTest, ClockLabelAdvancesInBold21Pixels) {
    // The clock is label 1008 on the date-time page, and its font is checked before any tick.
    auto* clock = Find<CFontLabel>(Tab("时间日期"), 1008);
    EXPECT_TRUE(clock->font().bold());
    EXPECT_EQ(clock->font().pixelSize(), 21);
    const QString first = clock->text();
    EXPECT_EQ(first.size(), 19);  // yyyy-MM-dd HH:mm:ss
    // ProcessUntil runs the event loop for up to 3000 ms until the label's text changes, so the
    // clock must be driven by the event loop and not set once.
    ASSERT_TRUE(ProcessUntil([&] { return clock->text() != first; }, 3000));
    // The format is fixed-width and starts with the largest unit, so a later time also compares
    // greater as a string.
    EXPECT_GT(clock->text(), first);
}

TEST_F(WindowTest, CardPageStartsWithTheKeyAndItsReadDoesNothing) {
    QWidget* page = Tab("卡配置");
    // The key field starts filled with this default, which the card_key case in test_pages.cpp
    // sends unchanged.
    EXPECT_EQ(Find<QLineEdit>(page, 1034)->text(), "3C 9A 5E 07 D1 48");
    // Button 1038 is the page's read: after pending events run, nothing is queued on the runner,
    // the log is empty and the terminal received no frame.
    Find<QAbstractButton>(page, 1038)->click();
    QApplication::processEvents();
    EXPECT_FALSE(window_->Runner().Busy());
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(State().log.empty());
}

TEST_F(WindowTest, VoiceFilesListLongestPathFirstAndCancelEmptiesTheList) {
    const std::string a = WriteFile("a.wav", Wav(10));
    const std::string bb = WriteFile("bb.wav", Wav(10));
    const std::string ccc = WriteFile("ccc.wav", Wav(10));
    QWidget* page = Tab("文件下载");
    // Whatever the order chosen: one chosen shortest first alone would not tell the order
    // from the chosen one reversed.
    const std::vector<std::string> chosen[] = {{a, bb, ccc}, {bb, ccc, a}, {ccc, a, bb}};
    // Whatever order the chooser returns, the log must list ccc, bb, a and then the count.
    for (const auto& files : chosen) {
        SCOPED_TRACE(testing::PrintToString(files));
        QStringList answer;
        for (const std::string& f : files)
            answer << QString::fromStdString(f);
        chooser_.Answer(answer);
        // The log is cleared before each round so the comparison sees only that round's listing.
        window_->LogBox()->clear();
        Press(page, 1021);
        EXPECT_EQ(Log(), Lines({ccc, bb, a, "文件数量共3个"}));
    }
    // Each press asks the chooser once, with the filter written as name|pattern|| and the default
    // extension as a wildcard.
    ASSERT_EQ(chooser_.requests.size(), 3u);
    EXPECT_EQ(chooser_.requests[0].filter, "语音文件(*.wav)|*.wav||");
    EXPECT_EQ(chooser_.requests[0].defaultExtension, "*.wav");

    window_->LogBox()->clear();
    Press(page, 1021);  // no answer: cancelled
    EXPECT_EQ(Log(), Lines({"文件数量共0个"}));
    // The download works on the empty list: the prompts are cleared, nothing is sent.
    PollState();
    // With no files chosen, the download still reports success and leaves the terminal's voice
    // list empty.
    Press(page, 1022);
    EXPECT_TRUE(State().voices.files.empty());
    EXPECT_NE(Log().find("语音文件更新成功！"), std::string::npos) << Log();
}

TEST_F(WindowTest, BadVoiceFileKeepsThePrompts) {
    StoredFile prompt;
    prompt.name = "old";
    line_->With(1, [&](Terminal& t) { t.State().voices.files.push_back(prompt); });
    // A 43-byte file of counting bytes is refused for its length, and the refusal comes before the
    // terminal's single prompt "old" is touched.
    const std::string bad = WriteFile("0001.wav", Counting(43));
    QWidget* page = Tab("文件下载");
    chooser_.Answer({QString::fromStdString(bad)});
    Press(page, 1021);
    PollState();
    window_->LogBox()->clear();
    Press(page, 1022);
    EXPECT_EQ(Log(), Lines({"0001 更新失败：文件长度不对", "语音文件更新失败！"}));
    const TerminalState state = State();
    ASSERT_EQ(state.voices.files.size(), 1u);
    EXPECT_EQ(state.voices.files[0].name, "old");
    // No frame with function 0x5E is sent during the failed download.
    for (const auto& f : state.log)
        EXPECT_NE(f.function, 0x5E);
}

TEST_F(WindowTest, UpgradeChooserAndCancelKeepThePath) {
    QWidget* page = Tab("文件下载");
    // With no answer queued, the chooser returns nothing and the page logs that the upgrade file
    // failed to open, yet the request is still recorded.
    Press(page, 1023);
    EXPECT_EQ(Log(), Lines({"升级文件打开失败"}));
    ASSERT_EQ(chooser_.requests.size(), 1u);
    EXPECT_EQ(chooser_.requests[0].title, "打开");
    EXPECT_EQ(chooser_.requests[0].filter, "升级文件(*.bin)|*.bin||");
    EXPECT_EQ(chooser_.requests[0].defaultExtension, "*.bin");
    // QtDefaultSuffix keeps what follows the dot: "*.bin" gives "bin" and "log.mdb" gives "mdb",
    // while the wildcard "*.*" gives no suffix.
    EXPECT_EQ(QtDefaultSuffix("*.bin"), "bin");
    EXPECT_EQ(QtDefaultSuffix("*.*"), "");
    EXPECT_EQ(QtDefaultSuffix("log.mdb"), "mdb");
}

TEST_F(WindowTest, AWholeDateOrTimeTypedOverTheSelectionReadsAsTyped) {
    // The window must be active so that the key clicks below reach the focused field.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    struct Case {
        const char* tab;
        int id;
        const char* typed;
        const char* shown;
    };
    for (const Case& c : std::vector<Case>{{"交易记录", 1023, "2024-01-15", "2024-01-15"},
                                           {"交易记录", 1024, "1999-12-31", "1999-12-31"},
                                           {"交易记录", 1023, "2024-1-5", "2024-01-05"},
                                           {"时间日期", 1018, "2024-01-15", "2024-01-15"},
                                           {"时间日期", 1019, "08:30:00", "08:30:00"},
                                           {"时间日期", 1019, "23:05:59", "23:05:59"}}) {
        auto* field = Find<QDateTimeEdit>(Tab(QString::fromUtf8(c.tab)), c.id);
        field->setFocus(Qt::TabFocusReason);
        // Ctrl+A selects the whole field, so the typed text replaces every section at once and not
        // just the one under the cursor.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        // A one-digit month or day is padded when shown: "2024-1-5" reads "2024-01-05".
        EXPECT_EQ(field->text(), c.shown) << c.tab << " " << c.typed;
    }
}

TEST(FileChooser, FiltersShowEachPatternOnce) {
    // Filters are name|patterns pairs ending in ||. When a name already ends in its patterns in
    // Qt's form it is shown alone; otherwise " (patterns)" is added with ';' turned into spaces,
    // as with "Images(*.png;*.bmp)". Several pairs are joined with ";;".
    const std::vector<std::pair<QString, QString>> cases{
        {"升级文件(*.bin)|*.bin||", "升级文件(*.bin)"},
        {"语音文件(*.wav)|*.wav||", "语音文件(*.wav)"},
        {"文本文件(*.txt)|*.txt|全部文件(*.*)|*.*||", "文本文件(*.txt);;全部文件(*.*)"},
        {"Text|*.txt||", "Text (*.txt)"},
        {"Images|*.png;*.bmp||", "Images (*.png *.bmp)"},
        {"Images(*.png;*.bmp)|*.png;*.bmp||", "Images(*.png;*.bmp) (*.png *.bmp)"}};
    for (const auto& [filter, shown] : cases)
        EXPECT_EQ(QtNameFilter(filter), shown) << filter.toStdString();
}

TEST(TestApp, SystemDialogsSpeakChineseWhateverTheLocale) {
    // The tests run in C.UTF-8; main() applied the window's look.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Qt's own button text and file dialog label come out in Chinese, although the tests run in
    // the C.UTF-8 locale.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "取消");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), "文件名称(&N)：");
}

// Qt's own file dialog as the window shows it: Chinese headers, file types (a folder is
// "文件夹", not "Folder", a text file not "plain text document") and sizes ("2 字节", not
// "2 bytes"), and no column narrower than what it shows.
TEST(FileChooser, QtsDialogSpeaksChineseAndShowsWholeColumns) {
    testsupport::ScratchFolder folder;
    const std::string file = folder.Write("a-lines-file-with-a-long-name.txt", Bytes{'1', '\n'});
    const QString dir = QFileInfo(QString::fromStdString(file)).absolutePath();
    // The folder holds exactly one text file and one subfolder, so the dialog's view must settle
    // at two rows.
    ASSERT_TRUE(QDir(dir).mkdir("记录"));
    QStringList headers, types;
    QString size;
    std::string cut;  // "类型 60 < 72; " for each column narrower than its contents
    // This single-shot runs inside the modal loop that OpenFile starts below, because OpenFile
    // blocks until the dialog closes. It first waits up to ten seconds for that dialog to become
    // the active modal widget.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(ProcessUntil(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 10000));
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* view = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        // The folder is read by a thread of Qt's.
        ASSERT_TRUE(
            ProcessUntil([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, 10000));
        QHeaderView* header = view->header();
        // What the column's visible cells need (public as a QAbstractItemView's).
        const auto needed = [view = static_cast<QAbstractItemView*>(view)](int column) {
            return view->sizeHintForColumn(column);
        };
        // A column counts as whole when its width is at least the larger of what its cells need
        // and what its header caption needs.
        const auto whole = [&](int column) {
            return header->sectionSize(column) >=
                   std::max(needed(column), header->sectionSizeHint(column));
        };
        // The columns follow their contents once laid out; a cut one stays cut.
        ProcessUntil([&] { return whole(1) && whole(2) && whole(3); }, 3000);
        for (int column = 0; column < header->count(); ++column) {
            headers << view->model()->headerData(column, Qt::Horizontal).toString();
            // Column 0, which holds the name, is left out of the width check.
            if (column > 0 && !whole(column)) {
                cut += headers.back().toStdString() + " " +
                       std::to_string(header->sectionSize(column)) + " < " +
                       std::to_string(needed(column)) + "; ";
            }
        }
        // Row 0 is the folder and row 1 the file, as the expected types show. Column 2 holds the
        // type and column 1 the size.
        for (int row = 0; row < 2; ++row)
            types << view->model()->index(row, 2, view->rootIndex()).data().toString();
        size = view->model()->index(1, 1, view->rootIndex()).data().toString();
        // Chosen through the dialog's own views, the file comes back whole.
        view->setCurrentIndex(view->model()->index(1, 0, view->rootIndex()));
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
    });
    QtFileChooser chooser;
    // The request gives title, filter, default extension and starting folder, in that order.
    EXPECT_EQ(chooser.OpenFile(nullptr, {"打开", "文本文件(*.txt)|*.txt||", "*.txt", dir}),
              QString::fromStdString(file));
    EXPECT_EQ(headers, (QStringList{"名称", "体积", "类型", "修改日期"}));
    EXPECT_EQ(types, (QStringList{"文件夹", "TXT 文件"}));
    EXPECT_EQ(size, "2 字节");
    EXPECT_EQ(cut, "");
}

TEST_F(WindowTest, DbParamsDialogOkCopiesBackCancelLeavesAll) {
    QWidget* page = Tab("交易记录");
    auto* trade = qobject_cast<CPageGetTrade*>(page);
    ASSERT_NE(trade, nullptr);
    // The trade page's parameters start with server "(local)" and manager "1000"; the rounds below
    // compare against these.
    const DbParams before = trade->Params();
    EXPECT_EQ(before.server, "(local)");
    EXPECT_EQ(before.manager, "1000");

    // The lambda acts on the dialog that button 1027 opens. In this test button 2 closes it
    // without copying anything back, and button 1 copies every field back.
    OnNextDialog([](CDbParamsDlg& d) {
        EXPECT_EQ(d.windowTitle(), "设置数据库参数");
        EXPECT_EQ(Find<QLineEdit>(&d, 1014)->echoMode(), QLineEdit::Password);
        Find<QLineEdit>(&d, 1012)->setText("elsewhere");
        Find<QLineEdit>(&d, 1019)->setText("");
        // Both edits made before this click must be lost, as the checks after the dialog show.
        Find<QAbstractButton>(&d, 2)->click();
    });
    Find<QAbstractButton>(page, 1027)->click();
    EXPECT_EQ(trade->Params().server, before.server);
    EXPECT_EQ(trade->Params().manager, before.manager);

    OnNextDialog([](CDbParamsDlg& d) {
        Find<QLineEdit>(&d, 1012)->setText("elsewhere");
        Find<QLineEdit>(&d, 1014)->setText("secret");
        Find<QLineEdit>(&d, 1019)->setText("2000");
        Find<QAbstractButton>(&d, 1)->click();
    });
    Find<QAbstractButton>(page, 1027)->click();
    EXPECT_EQ(trade->Params().server, "elsewhere");
    EXPECT_EQ(trade->Params().password, "secret");
    EXPECT_EQ(trade->Params().manager, "2000");
    // The user field was not touched in the dialog and keeps "sa".
    EXPECT_EQ(trade->Params().user, "sa");
    EXPECT_EQ(Log(), "");  // the password goes nowhere else
}

// The number fields refuse what is no number as the command pages do, naming the field; the
// dialog stays open with everything typed, and nothing reaches the page until OK takes it.
TEST_F(WindowTest, DbParamsDialogRefusesWhatIsNoNumber) {
    QWidget* page = Tab("交易记录");
    auto* trade = qobject_cast<CPageGetTrade*>(page);
    ASSERT_NE(trade, nullptr);
    struct Refused {
        const char* manager;
        const char* port;
        const char* said;
    };
    // Each refusal names the field and quotes the text. The manager number takes the full signed
    // 32-bit range and the port only 1 to 255, and an empty field gets its own message.
    const Refused cases[] = {
        {"/srv/card/tm300.db", "1", "管理机编号不是数字：/srv/card/tm300.db"},
        {"", "1", "管理机编号未填写。"},
        {"10x", "1", "管理机编号不是数字：10x"},
        {"99999999999", "1", "管理机编号超出范围（-2147483648–2147483647）：99999999999"},
        {"1000", "COM1", "设备串口号不是数字：COM1"},
        {"1000", "256", "设备串口号超出范围（1–255）：256"},
    };
    OnNextDialog([&cases](CDbParamsDlg& d) {
        for (const Refused& c : cases) {
            Find<QLineEdit>(&d, 1019)->setText(c.manager);
            Find<QLineEdit>(&d, 1020)->setText(c.port);
            Find<QAbstractButton>(&d, 1)->click();
            // After each refused OK the dialog stays open and its problem label shows that case's
            // message.
            EXPECT_TRUE(d.isVisible()) << c.said;
            auto* problem = d.findChild<QLabel*>("problem");
            EXPECT_TRUE(problem->isVisible()) << c.said;
            EXPECT_EQ(problem->text(), c.said);
        }
        // Spaces around the number pass the check, yet the page stores the text as typed, spaces
        // included.
        Find<QLineEdit>(&d, 1019)->setText(" 2001 ");
        Find<QLineEdit>(&d, 1020)->setText("3");
        Find<QAbstractButton>(&d, 1)->click();
        EXPECT_FALSE(d.isVisible());
    });
    Find<QAbstractButton>(page, 1027)->click();
    EXPECT_EQ(trade->Params().manager, " 2001 ");
    EXPECT_EQ(trade->Params().port, "3");
}

// A file records are added to: its save dialog does not ask to replace it, and says 追加.
TEST(FileChooser, AFileToAddToIsNotOfferedForReplacing) {
    // For both kinds of request the dialog is rejected, so SaveFile returns false; only the
    // dialog's setup is checked.
    for (const bool appends : {false, true}) {
        FileRequest request{QStringLiteral("采集"), QStringLiteral("CSV 文件(*.csv)|*.csv||"),
                            QStringLiteral("*.csv")};
        request.appends = appends;
        bool confirms = false;
        QString accept;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(ProcessUntil(
                [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                10000));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // An appending request sets DontConfirmOverwrite and labels the accept button 追加; a
            // plain save keeps the overwrite confirmation.
            confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            accept = dialog->labelText(QFileDialog::Accept);
            dialog->reject();
        });
        QtFileChooser chooser;
        EXPECT_FALSE(chooser.SaveFile(nullptr, request));
        EXPECT_EQ(confirms, !appends);
        EXPECT_EQ(accept == "追加", appends) << accept.toStdString();
    }
}

TEST(TestApp, RuntimeFailureShowsTheMessageAndEnds) {
    ScriptedChooser chooser;
    RecordingBoxes boxes;
    // The injected start-up step returns a failure code; Run then shows exactly one message box
    // and returns 1.
    CTestApp app(chooser, boxes, [] { return static_cast<HRESULT>(0x80004005); });
    EXPECT_EQ(app.Run(), 1);
    EXPECT_EQ(boxes.shown, QStringList{"COM 初始化失败！"});
}

}  // namespace
}  // namespace uitest
