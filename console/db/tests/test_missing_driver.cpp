// The database flows when no driver answers to "SQL Server": the operator reads what to install
// first, then the driver manager's own words.
#include <filesystem>
#include <fstream>
#include <functional>

#include "database_presenter.h"
#include "db_test_support.h"
#include "dbtest/db_fixture.h"
#include "printf_text.h"
#include "runtime/datetime.h"
#include "sim/trade_record.h"
#include "sim_converter.h"

namespace dbflows {
namespace {

// The operator's line that must open what each flow shows; it ends in a newline, so the driver
// manager's words have to follow it directly. The same text must never reach the developer's error
// log.
const std::string kRemedy = "未找到数据库驱动 SQL Server：请安装 tdsodbc。\n";

// One way the "SQL Server" driver can be missing from the private ODBC setup. Every registration
// is run against every flow.
struct Registration {
    const char* name;
    std::filesystem::path library;  // what [SQL Server] names; empty: nothing
    std::string said;               // the driver manager's words
};

// gtest prints the parameter through this overload, so a failure names the case instead of dumping
// the struct's bytes.
void PrintTo(const Registration& r, std::ostream* os) {
    *os << r.name;
}

// Either no entry at all, or an entry whose library path does not exist. Each gives its own
// driver-manager text, which is expected word for word after kRemedy.
const Registration kRegistrations[] = {
    {"NothingRegistered", {}, "[unixODBC][Driver Manager]Can't open lib 'SQL Server'"},
    {"LibraryGone", "/nonexistent/libtdsodbc.so",
     "[unixODBC][Driver Manager]Can't open lib '/nonexistent/libtdsodbc.so'"},
};

// One database button: what it shows the operator.
struct Flow {
    const char* name;
    // Presses one button on the presenter and returns the last text the operator saw. That is a
    // log line or a message-box text, depending on the flow.
    std::function<std::string(CDatabasePresenter&, KeptLog&, KeptMessages&,
                              const std::filesystem::path& scratch)>
        run;
};

void PrintTo(const Flow& f, std::ostream* os) {
    *os << f.name;
}

// Midnight of the given day as an automation DATE. The date stays 0 if SystemTimeToVariantTime
// refuses the fields.
DATE Day(WORD y, WORD m, WORD d) {
    SYSTEMTIME st{y, m, 0, d, 0, 0, 0, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Returns a placeholder when nothing was shown, so the prefix check fails with a readable text
// instead of calling back() on an empty vector.
std::string Last(const std::vector<std::string>& shown) {
    return shown.empty() ? "<nothing shown>" : shown.back();
}

// The two import flows report through the log and the operation-log import through a message box.
// Each flow expects 0, the failure result.
const Flow kFlows[] = {
    {"Recollect",  // 重采入库
     [](CDatabasePresenter& page, KeptLog& log, KeptMessages&, const std::filesystem::path&) {
         EXPECT_EQ(
             page.RecollectIntoDatabase(Day(2024, 1, 15), Day(2024, 1, 15), DbParams::TradePage()),
             0);
         return Last(log.lines);
     }},
    {"ImportErrorTrades",  // 导入库中
     [](CDatabasePresenter& page, KeptLog& log, KeptMessages&,
        const std::filesystem::path& scratch) {
         // Builds one real trade record so the import gets past parsing and reaches the database
         // step.
         vktm::sim::TradeFields f;
         f.type = 0x01;
         f.cardNumber = 100044;
         f.terminal = 1;
         f.time = vktm::sim::CivilTime{2024, 1, 15, 10, 20, 30};
         f.serial = 1;
         // Written in error-trade form: "0001:" and then " XX" for each byte, which gives the
         // "0001: " prefix that ParseErrorTradeLine reads.
         std::string line = "0001:";
         for (uint8_t b : vktm::sim::MakeTradeRecord(f))
             line += Format(" %02X", b);
         const std::filesystem::path file = scratch / "errors.txt";
         // Binary mode keeps the "\r\n" ending exactly as written.
         std::ofstream(file, std::ios::binary) << line << "\r\n";
         page.SetErrorTradePath(file.string());
         EXPECT_EQ(page.ImportErrorTrades(DbParams::ErrorTradePage()), 0);
         return Last(log.lines);
     }},
    {"ImportOperationLog",  // 选择日志文件: a message box
     [](CDatabasePresenter& page, KeptLog&, KeptMessages& messages, const std::filesystem::path&) {
         const std::string file = std::string(VKTM_FIXTURES_DIR) + "/oplog/oplog-basic.mdb";
         EXPECT_EQ(page.ImportOperationLog(file, DbParams::OperationLogPage()), 0);
         return Last(messages.shown);
     }},
};

// Combine gives 2 × 3 = 6 cases.
class MissingDriver : public ::testing::TestWithParam<std::tuple<Registration, Flow>> {};

TEST_P(MissingDriver, SaysWhatToInstallBeforeTheDriverManagersWords) {
    const auto& [registration, flow] = GetParam();
    // Declared first, so it is destroyed last, after the presenter and everything else that uses
    // the driver setup.
    dbtest::PrivateOdbc odbc(registration.library);
    // Collects the developer's report checked at the end. Its folder also serves as the scratch
    // folder for the error-trade file.
    ScratchErrorLog errors;
    SimConverter sim;
    KeptLog log;
    KeptMessages messages;
    LinkSession session;
    CDatabasePresenter page(sim, log, messages, session);

    const std::string shown = flow.run(page, log, messages, errors.Folder());
    // rfind(x, 0) == 0 is a starts-with check: the remedy and then the driver manager's words,
    // with anything allowed after them.
    EXPECT_EQ(shown.rfind(kRemedy + registration.said, 0), 0u) << shown;
    // The error log keeps the developer's report, without the operator's line.
    const std::string report = errors.Text();
    EXPECT_NE(report.find("Code meaning = Provider cannot be found."), std::string::npos) << report;
    EXPECT_EQ(report.find(kRemedy), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Flows, MissingDriver,
                         ::testing::Combine(::testing::ValuesIn(kRegistrations),
                                            ::testing::ValuesIn(kFlows)),
                         [](const auto& info) {
                             // Names such as "LibraryGone_ImportErrorTrades".
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace dbflows
