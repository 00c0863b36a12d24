// vktm in the user's language: its own messages (help, usage errors, hints) from the catalogue
// the locale names, English without one; the log lines and every number the same in any locale.
#include <cstdlib>
#include <optional>

#include "cli_fixture.h"

namespace clitest {
namespace {

// The tests' own locales (zh_CN.UTF-8, en_DK.UTF-8), built under VKTM_TEST_LOCPATH.
std::map<std::string, std::string> InLocale(const std::string& name) {
    return {{"LOCPATH", VKTM_TEST_LOCPATH}, {"LC_ALL", name}};
}

struct Language {
    const char* locale;
    std::string helpStart;
    std::string actionRow;   // a row of the help's action table
    std::string usageError;  // all of stderr for "--port 0 version"
};

void PrintTo(const Language& l, std::ostream* os) {
    *os << l.locale;
}

class Languages : public ::testing::TestWithParam<Language> {};

TEST_P(Languages, HelpAndUsageErrorsComeInTheLocalesLanguage) {
    const Language& l = GetParam();
    const VktmRun help = RunVktm({"--help"}, InLocale(l.locale));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, l.helpStart.size()), l.helpStart) << help.out;
    EXPECT_NE(help.out.find(l.actionRow), std::string::npos) << help.out;
    const VktmRun usage = RunVktm({"--port", "0", "version"}, InLocale(l.locale));
    EXPECT_EQ(usage.err, l.usageError);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Languages,
    ::testing::Values(
        Language{"zh_CN.UTF-8",
                 "用法：vktm [OPTIONS] ACTION [ARG...]\n      vktm [OPTIONS] batch [FILE|-]\n",
                 "\n  state ADDR                      选中地址为 ADDR 的终端并读取其状态\n",
                 "vktm: --port：应为 1 到 255 之间的整数，而不是“0”\n（详见 vktm --help）\n"},
        // A locale without a catalogue: the English source texts.
        Language{
            "en_DK.UTF-8",
            "Usage: vktm [OPTIONS] ACTION [ARG...]\n       vktm [OPTIONS] batch [FILE|-]\n",
            "\n  state ADDR                      select the terminal at ADDR and read its state\n",
            "vktm: --port must be 1 to 255: '0'\n(try vktm --help)\n"}),
    [](const ::testing::TestParamInfo<Language>& info) {
        return std::string(info.param.locale).substr(0, 5);
    });

// LANGUAGE names catalogues even in C.UTF-8: the tests' English comparisons must not see it.
TEST(Language, TheTestsEnvironmentKeepsVktmEnglish) {
    const char* had = std::getenv("LANGUAGE");
    const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
    setenv("LANGUAGE", "zh_CN", 1);
    const VktmRun help = RunVktm({"--help"});
    if (saved)
        setenv("LANGUAGE", saved->c_str(), 1);
    else
        unsetenv("LANGUAGE");
    EXPECT_EQ(help.out.rfind("Usage: vktm", 0), 0u) << help.out;
}

class LanguageOnALine : public CliTest {
  protected:
    VktmRun RunIn(const std::string& locale, std::vector<std::string> args) {
        std::vector<std::string> all{"--ip", converter_->Ip(), "--tcp-port",
                                     std::to_string(converter_->TcpPort())};
        all.insert(all.end(), args.begin(), args.end());
        return RunVktm(all, InLocale(locale));
    }
};

TEST_F(LanguageOnALine, TheHintIsTranslatedAndTheLogLinesStayAsTheyAre) {
    // No state poll first: the terminal, never selected, stays silent.
    const VktmRun chinese = RunIn("zh_CN.UTF-8", {"version"});
    const VktmRun english = RunIn("C.UTF-8", {"version"});
    EXPECT_NE(chinese.err.find("未选中终端：请先用 --addr N 或一行 state 命令选中终端\n"),
              std::string::npos)
        << chinese.err;
    EXPECT_NE(english.err.find("no terminal selected: give --addr N or a state line first\n"),
              std::string::npos)
        << english.err;
    EXPECT_FALSE(chinese.out.empty());
    EXPECT_EQ(chinese.out, english.out);
    EXPECT_EQ(chinese.status, 1);
}

// en_DK writes 15,23: amounts on the log lines, in JSON and as arguments stay 15.23.
TEST_F(LanguageOnALine, NumbersAreWrittenAndReadAsInCWhateverTheLocale) {
    line_->With(1, [](Terminal& t) { t.AddTrade(SomeTrade()); });
    const VktmRun trade = RunIn("en_DK.UTF-8", {"--format", "json", "--addr", "1", "trade"});
    EXPECT_NE(trade.err.find("交易金额：\t15.23\n"), std::string::npos) << trade.err;
    EXPECT_NE(trade.out.find("\"amount\":\"15.23\""), std::string::npos) << trade.out;
    EXPECT_EQ(trade.status, 0) << trade.err;
    const VktmRun daySum = RunIn("en_DK.UTF-8", {"--addr", "1", "day-sum", "12.5"});
    EXPECT_EQ(daySum.status, 0) << daySum.err;
    EXPECT_EQ(State().daySumCents, 1250);
}

}  // namespace
}  // namespace clitest
