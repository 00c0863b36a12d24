// What the window remembers between runs: link fields, database fields but passwords, the
// window's size, and each file dialog's last folder; main.cpp points XDG_CONFIG_HOME at a
// scratch folder and forgets the settings before every test.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "gui_fixture.h"
#include "trade_page.h"
#include "ui_settings.h"

namespace uitest {
namespace {

// Scans the tabs in order and returns the first page whose caption matches; on no match it records
// a non-fatal failure and returns nullptr, which the caller then passes on as the root to search.
QWidget* TabOf(CTestDlg& window, const QString& caption) {
    QTabWidget* tabs = window.Sheet();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == caption)
            return tabs->widget(i);
    }
    ADD_FAILURE() << "no tab " << caption.toStdString();
    return nullptr;
}

// A field of the window or of one of its pages, and a value other than its default.
struct Remembered {
    const char* tab;  // nullptr: the window's own row
    int id;
    const char* value;
};

// Both database pages use the same ids, 1012 to 1019, so each field is found through its tab, and
// each page gets its own value ("db-a" against "db-b"). A page that read the other page's settings
// back would then fail the comparison.
const Remembered kFields[] = {
    {nullptr, 1006, "7"},           {nullptr, 1033, "10.1.2.3"},
    {nullptr, 1008, "4001"},        {nullptr, 1009, "12"},
    {"读错误记录", 1012, "db-a"},   {"读错误记录", 1013, "clerk"},
    {"读错误记录", 1015, "fees"},   {"读错误记录", 1019, "2001"},
    {"操作日志入库", 1012, "db-b"}, {"操作日志入库", 1013, "keeper"},
    {"操作日志入库", 1015, "logs"}, {"操作日志入库", 1019, "3002"},
};
// A distinctive string, so that its absence from the written settings file can be checked by a
// plain substring search.
const char* const kPassword = "pw-not-on-disk";
const char* const kPasswordPages[] = {"读错误记录", "操作日志入库"};

class RememberedSettings : public ::testing::Test {
  protected:
    // Searches the named page, or the window itself when the tab is nullptr.
    QLineEdit* Field(CTestDlg& window, const Remembered& f) {
        QWidget* root = f.tab ? TabOf(window, QString::fromUtf8(f.tab)) : &window;
        return Find<QLineEdit>(root, f.id);
    }
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
};

TEST_F(RememberedSettings, ComeBackInTheNextWindowWithoutPasswords) {
    {
        CTestDlg window(chooser_, boxes_);
        window.show();
        // Switching to IP mode is checked in the next window: 1022 is checked, 1024 is not, and
        // 1033 is enabled.
        Find<QAbstractButton>(&window, 1022)->click();  // IP mode
        Find<QComboBox>(&window, 1023)->setCurrentText("115200");
        Find<QComboBox>(&window, 1034)->setCurrentText("RFC 2217");
        for (const Remembered& f : kFields)
            Field(window, f)->setText(QString::fromUtf8(f.value));
        for (const char* tab : kPasswordPages)
            Find<QLineEdit>(TabOf(window, QString::fromUtf8(tab)), 1014)->setText(kPassword);
        // Registered before the trade page's 1027 click that opens the dialog, so the handler
        // fills in the server and password and confirms it.
        OnNextDialog([](CDbParamsDlg& d) {
            Find<QLineEdit>(&d, 1012)->setText("db-c");
            Find<QLineEdit>(&d, 1014)->setText(kPassword);
            Find<QAbstractButton>(&d, 1)->click();
        });
        Find<QAbstractButton>(TabOf(window, "交易记录"), 1027)->click();
        window.findChild<QAbstractButton*>("trafficButton")->click();
        window.resize(900, 700);
        // The window closes and is destroyed at the end of this block, before the second window is
        // built to read what it saved.
        window.reject();
    }
    CTestDlg window(chooser_, boxes_);
    window.show();
    EXPECT_TRUE(Find<QAbstractButton>(&window, 1022)->isChecked());
    EXPECT_FALSE(Find<QAbstractButton>(&window, 1024)->isChecked());
    EXPECT_TRUE(Find<QLineEdit>(&window, 1033)->isEnabled());
    EXPECT_EQ(Find<QComboBox>(&window, 1023)->currentText(), "115200");
    EXPECT_EQ(Find<QComboBox>(&window, 1034)->currentText(), "RFC 2217");
    for (const Remembered& f : kFields)
        EXPECT_EQ(Field(window, f)->text(), f.value) << (f.tab ? f.tab : "window") << " " << f.id;
    for (const char* tab : kPasswordPages)
        EXPECT_EQ(Find<QLineEdit>(TabOf(window, QString::fromUtf8(tab)), 1014)->text(), "");
    auto* trade = qobject_cast<CPageGetTrade*>(TabOf(window, "交易记录"));
    ASSERT_NE(trade, nullptr);
    // The server typed into the dialog comes back, but its password does not.
    EXPECT_EQ(trade->Params().server, "db-c");
    EXPECT_EQ(trade->Params().password, "");
    EXPECT_EQ(window.size(), QSize(900, 700));
    EXPECT_TRUE(window.Traffic()->isVisible());

    const QString path = OpenUiSettings()->fileName();
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/vktm/vktm-gui."))
        << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Finding "db-c" shows this is the file actually written, so the two absence checks below
    // cannot pass just because the wrong file is empty.
    EXPECT_TRUE(text.contains("db-c"));  // the file read is the one written
    EXPECT_FALSE(text.contains(kPassword));
    // Lower-casing the text catches a password key spelled in any case, not only the value.
    EXPECT_FALSE(text.toLower().contains("password"));
}

// Traced: request 0 (save log) and request 1 (open voice) have no folder yet. Request 2 (open log,
// cancelled) gets /data/logs, which shows one FileRequest shares its folder between saving and
// opening. After the new chooser, log still gives /data/logs despite the cancel, and voice gives
// /data/sounds, taken from the files it opened.
TEST_F(RememberedSettings, EachFileDialogOpensWhereItsLastAnswerWas) {
    const FileRequest log{"保存日志", "文本文件(*.txt)|*.txt||", "*.txt"};
    const FileRequest voice{{}, "语音文件(*.wav)|*.wav||", "*.wav"};
    {
        CRememberingChooser chooser(chooser_);
        chooser_.Answer({"/data/logs/a.txt"});
        EXPECT_TRUE(chooser.SaveFile(nullptr, log));
        chooser_.Answer({"/data/sounds/1.wav", "/data/sounds/2.wav"});
        EXPECT_EQ(chooser.OpenFiles(nullptr, voice).size(), 2);
        chooser_.Answer({});  // cancelled: the folder stays
        EXPECT_FALSE(chooser.OpenFile(nullptr, log));
    }
    CRememberingChooser chooser(chooser_);  // as in the next run
    chooser.SaveFile(nullptr, log);
    chooser.OpenFiles(nullptr, voice);
    // Three requests from the first chooser and two from the second, all recorded by the one inner
    // chooser_.
    ASSERT_EQ(chooser_.requests.size(), 5u);
    EXPECT_EQ(chooser_.requests[0].folder, "");
    EXPECT_EQ(chooser_.requests[1].folder, "");
    EXPECT_EQ(chooser_.requests[2].folder, "/data/logs");
    EXPECT_EQ(chooser_.requests[3].folder, "/data/logs");
    EXPECT_EQ(chooser_.requests[4].folder, "/data/sounds");
}

// The settings file's path made unusable the way a test run as root still cannot write: the
// file a folder, or its folder a regular file. Undone on leaving.
class UnusableSettingsPath {
  public:
    enum Kind { FileIsFolder, FolderIsFile };
    // sync first so pending settings are written before the path is replaced. FileIsFolder puts a
    // directory where the file was; FolderIsFile deletes the folder and leaves an empty regular
    // file in its place.
    explicit UnusableSettingsPath(Kind kind) : kind_(kind) {
        OpenUiSettings()->sync();
        if (kind_ == FileIsFolder) {
            QFile::remove(file_);
            EXPECT_TRUE(QDir().mkpath(file_));
        } else {
            EXPECT_TRUE(QDir(folder_).removeRecursively());
            QFile blocker(folder_);
            EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
    }
    // Puts an empty folder back, not its old contents, because the constructor removed them
    // recursively.
    ~UnusableSettingsPath() {
        if (kind_ == FileIsFolder) {
            QDir(file_).removeRecursively();
        } else {
            QFile::remove(folder_);
            QDir().mkpath(folder_);
        }
    }
    UnusableSettingsPath(const UnusableSettingsPath&) = delete;
    UnusableSettingsPath& operator=(const UnusableSettingsPath&) = delete;

    // Declared before folder_ and kind_, so both paths are set by the time the constructor body
    // runs and can be used there.
    const QString file_ = OpenUiSettings()->fileName();
    const QString folder_ = QFileInfo(file_).absolutePath();

  private:
    Kind kind_;
};

TEST_F(RememberedSettings, ThatCannotBeSavedAreSaidOnceInTheLog) {
    for (const auto kind :
         {UnusableSettingsPath::FileIsFolder, UnusableSettingsPath::FolderIsFile}) {
        // Each pass breaks the path one way and restores it when the pass ends, before the next
        // kind is tried.
        const UnusableSettingsPath unusable(kind);
        const QString why = kind == UnusableSettingsPath::FileIsFolder
                                ? unusable.file_ + " 是文件夹，不是文件"
                                : "文件夹 " + unusable.folder_ + " 无法创建或不可写";
        CTestDlg window(chooser_, boxes_);
        window.show();
        // Asking for a file remembers its folder: no second line for that.
        CRememberingChooser chooser(chooser_);
        chooser_.Answer({"/data/logs/a.txt"});
        // Remembering the folder makes the chooser write the settings, a second attempt on the
        // broken path after the window's own.
        chooser.SaveFile(&window, FileRequest{"保存日志", "文本文件(*.txt)|*.txt||", "*.txt"});
        // Lets anything posted to the log box arrive before its text is read.
        QApplication::processEvents();
        // Keeps only the lines that mention the settings, so the joined text equals the single
        // expected message only if exactly one such line was written.
        const QStringList said = window.LogBox()
                                     ->toPlainText()
                                     .split(QLatin1Char('\n'))
                                     .filter(QStringLiteral("窗口设置"));
        EXPECT_EQ(said.join(QLatin1Char('\n')).toStdString(),
                  ("窗口设置无法保存：" + why + "；本次的设置不会被记住。").toStdString());
    }
    CTestDlg window(chooser_, boxes_);  // a usable path again: nothing said
    EXPECT_FALSE(window.LogBox()->toPlainText().contains(QStringLiteral("窗口设置")));
}

// A hand-edited settings file: each flag read, and the window's RFC 2217 choice and mode.
struct HandEditedFlags {
    const char* text;
    bool rfc2217;  // RFC 2217 chosen over a converter
    bool serial;   // serial mode chosen over IP
    bool rs485, rtsOnSend, rtsToggle;
};

TEST_F(RememberedSettings, AFlagThatIsNeitherTrueNorFalseIsTheDefault) {
    // Only "true" or "false", in either case, are taken; "maybe", "1" and an empty value each fall
    // back to the defaults: a converter, serial mode, no RS-485, RTS on send, and no RTS toggle.
    const HandEditedFlags cases[] = {
        {"maybe", false, true, false, true, false},
        {"1", false, true, false, true, false},
        {"", false, true, false, true, false},
        {"true", true, true, true, true, false},  // rts_toggle gives way to rs485
        {"True", true, true, true, true, false},
        {"false", false, false, false, false, false},
    };
    const QString path = OpenUiSettings()->fileName();
    // Run alone, nothing has made the settings folder yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    for (const HandEditedFlags& c : cases) {
        // Flushes what the previous window left pending, so that it is written before the file is
        // replaced by hand and not over it afterwards.
        OpenUiSettings()->sync();
        {
            QFile file(path);
            // Truncated, so that no key from an earlier case survives into this one.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray v(c.text);
            file.write("[link]\nrfc2217=" + v + "\nserial=" + v + "\n[line]\nrs485=" + v +
                       "\nrts_on_send=" + v + "\nrts_toggle=" + v + "\n");
        }
        CTestDlg window(chooser_, boxes_);
        window.show();
        // Index 1 of the 1034 list is RFC 2217; index 0 is the converter.
        EXPECT_EQ(Find<QComboBox>(&window, 1034)->currentIndex(), c.rfc2217 ? 1 : 0) << c.text;
        EXPECT_EQ(Find<QAbstractButton>(&window, 1024)->isChecked(), c.serial) << c.text;
        const auto settings = OpenUiSettings();
        // Reads the same "line" group that the hand-written text fills in.
        const trelkon::LineOptions options = LoadLineOptions(*settings, QStringLiteral("line"));
        EXPECT_EQ(options.rs485.enabled, c.rs485) << c.text;
        EXPECT_EQ(options.rs485.rtsOnSend, c.rtsOnSend) << c.text;
        EXPECT_EQ(options.rtsToggle, c.rtsToggle) << c.text;
    }
}

}  // namespace
}  // namespace uitest
