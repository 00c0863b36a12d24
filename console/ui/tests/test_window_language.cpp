// One language in the window whatever the user's locale: the messages of the shared libraries
// (the lines file reader, the site's runs, the Jet reader) come in Chinese as the window's own
// texts do, under LANG=C as under LANG=zh_CN.UTF-8 or en_DK.UTF-8.
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <clocale>
#include <optional>

#include "application.h"
#include "bus_claims.h"
#include "dbtest/db_fixture.h"
#include "line_bus.h"
#include "lines_file.h"
#include "link_defaults.h"
#include "link_url.h"
#include "site_actions_fixture.h"
#include "site_line_dlg.h"

namespace uitest {
namespace {

// The window started in a user's locale: LANG alone, taken as Qt takes it at start, then the
// window's look; the tests' own environment and locale back afterwards.
class UserLocale {
  public:
    explicit UserLocale(const char* lang) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        setenv("LANG", lang, 1);
        // zh_CN.UTF-8 is the tests' own; C needs none.
        setenv("LOCPATH", VKTM_TEST_LOCPATH, 1);
        std::setlocale(LC_ALL, "");
        CTestApp::ApplyLook();
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;
    ~UserLocale() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        std::setlocale(LC_ALL, "");
        CTestApp::ApplyLook();
    }

  private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE",
                                             "LOCPATH"};
    std::vector<std::optional<std::string>> saved_;
};

// A message a Chinese reader can read: some Chinese, and no English phrase (three words in a
// row) left in it, nor the question marks of a text the character set could not hold. Paths,
// links and names of formats may stand.
bool ReadsAsChinese(const QString& text) {
    static const QRegularExpression chinese(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"));
    static const QRegularExpression phrase(QStringLiteral("\\b[A-Za-z]+( [A-Za-z]+){2,}\\b"));
    return text.contains(chinese) && !text.contains(phrase) && !text.contains("??");
}

TEST(ReadsAsChinese, TellsAnEnglishPhraseInAChineseFrame) {
    EXPECT_TRUE(ReadsAsChinese("地址：地址 1 列出了两次"));
    EXPECT_TRUE(ReadsAsChinese("“/tmp/a b/bad.mdb”不是 Jet 4 数据库文件"));
    EXPECT_FALSE(ReadsAsChinese("地址：address 1 is listed twice"));
    EXPECT_FALSE(ReadsAsChinese("无法打开 Jet 文件“x.mdb”：No such file or directory"));
    EXPECT_FALSE(ReadsAsChinese("无法打开 Jet 文件“x.mdb”：?????????"));
    EXPECT_FALSE(ReadsAsChinese("/tmp/x: 1"));
}

class WindowLanguage : public SiteActionsTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        setenv("VKTM_ERROR_LOG", (db_.File().parent_path() / "ErrorLog.txt").c_str(), 1);
        SiteActionsTest::SetUp();
    }

    // 站点 → 打开... with a lines file of this text; what the window then shows.
    QString OpenLines(const std::string& text) {
        chooser_.Answer(
            {QString::fromStdString(WriteFile("site.txt", Bytes(text.begin(), text.end())))});
        Button("siteOpen")->click();
        return boxes_.shown.isEmpty() ? QString() : boxes_.shown.takeLast();
    }
    // 添加线路 answered with this row: what the dialog says of it.
    QString AddLine(const LinesRow& row) {
        QString said;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(ProcessUntil(
                [] { return qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget()); },
                10000));
            auto* dialog = qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget());
            dialog->findChild<QLineEdit*>("lineName")->setText(Qt8(row.name));
            dialog->findChild<QLineEdit*>("lineLink")->setText(Qt8(row.link));
            dialog->findChild<QLineEdit*>("lineAddresses")->setText(Qt8(row.addresses));
            dialog->findChild<QAbstractButton*>(ControlName(1))->click();
            if (dialog->isVisible()) {
                said = dialog->findChild<QLabel*>("problem")->text();
                dialog->reject();
            }
        });
        Button("siteAdd")->click();
        return said;
    }
    // 校时 of the only terminal of `site` while another link of the window holds its line:
    // the row's 最后操作.
    QString SyncClockOnAHeldLine(const std::string& site) {
        OpenLines(site);
        const LineSpec line = ReadLinesText(site, kDefaultTcpPort).at(0);
        const BusClaim held = BusClaims::Process().Take(LineBusFinder(ResolveIpv4).Of(line).key);
        EXPECT_TRUE(held);
        Choose({line.name + " " + std::to_string(line.addresses.at(0))});
        Act([&] { Button("siteSyncClock")->click(); });
        return LastAction(line.name, line.addresses.at(0));
    }
    // 操作日志入库 of this file into the card database: the box it ends with.
    QString ImportOperationLog(const std::string& file) {
        QWidget* page = Tab("操作日志入库");
        SetText(page, 1015, QString::fromStdString(db_.Database()));
        chooser_.Answer({QString::fromStdString(file)});
        Press(page, 1018);
        return boxes_.shown.isEmpty() ? QString() : boxes_.shown.takeLast();
    }

    dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Sqlite};
    dbtest::SqliteCardDb db_{std::string(VKTM_SCHEMA_DIR) + "/sqlite.sql"};
};

TEST_P(WindowLanguage, TheLibrariesMessagesComeInChinese) {
    const UserLocale locale(GetParam());
    const std::string site = "east tcp://10.0.0.9 1\n";
    struct Case {
        const char* what;
        std::function<QString()> shown;
    };
    const std::vector<Case> cases{
        {"lines file, address twice", [&] { return OpenLines("east tcp://10.0.0.9 1,1\n"); }},
        {"lines file, a bad link", [&] { return OpenLines("east com4 1\n"); }},
        {"lines editor, a bad link",
         [&] {
             OpenLines(site);
             return AddLine({"south", "com4", "1"});
         }},
        {"lines editor, the same bus twice",
         [&] {
             OpenLines(site);
             return AddLine({"south", "tcp://10.0.0.9:1001", "2"});
         }},
        {"site row, a line another link holds", [&] { return SyncClockOnAHeldLine(site); }},
        {"operation log, not a Jet file",
         [&] { return ImportOperationLog(WriteFile("bad.mdb", Bytes(4096, 'x'))); }},
        {"operation log, no such file",
         [&] { return ImportOperationLog(WriteFile("x", {}) + ".missing/log.mdb"); }},
    };
    for (const Case& c : cases) {
        const QString shown = c.shown();
        EXPECT_TRUE(ReadsAsChinese(shown)) << c.what << ": " << shown.toStdString();
    }
}

// C, the tests' own Chinese locale, and a locale of another language without a catalogue.
INSTANTIATE_TEST_SUITE_P(Window, WindowLanguage,
                         ::testing::Values("C", "zh_CN.UTF-8", "en_DK.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace uitest
