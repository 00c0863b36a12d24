// The error-trade file: listing its records and storing them through TradeStore.
#include <fstream>

#include "card_db.h"
#include "database_presenter.h"
#include "db_flow_fixture.h"
#include "db_test_support.h"
#include "last_error.h"
#include "presenter_text.h"
#include "sim/trade_record.h"
#include "sim_converter.h"
#include "test_locale.h"

namespace dbflows {
namespace {

const std::string kHeader =
    "卡号\t\t终端号\t\t交易类型\t交易金额\t余额\t\t流水号\t\t卡流水号\t\t交易时间";

std::string Hex(const vktm::sim::RecordImage& r, bool lower = false) {
    std::string text;
    for (uint8_t b : r)
        text += Format(lower ? "%02x " : "%02X ", b);
    text.pop_back();
    return text;
}

vktm::sim::RecordImage Record(uint32_t card, uint8_t terminal, uint16_t serial) {
    vktm::sim::TradeFields f;
    f.type = 0x01;
    f.cardNumber = card;
    f.terminal = terminal;
    f.cardSerial = 77;
    f.amountCents = 1523;
    f.balanceCents = 48477;
    f.time = vktm::sim::CivilTime{2024, 1, 15, 10, 20, 30};
    f.serial = serial;
    return vktm::sim::MakeTradeRecord(f);
}

class ErrorTradeFile : public DbFlowTest {
  protected:
    ErrorTradeFile() {
        dbtest::AddEquipment(db_.Connection(), 501, 7);
        dbtest::AddAccount(db_.Connection(), 1, 100044);
        lines_ = {
            "0001: " + Hex(Record(100044, 1, 1)) + " :卡号 100044",   // stored
            "0002: " + Hex(Record(100044, 9, 2), true),               // no equipment; lower case
            "short line",                                             // skipped
            "0004: " + Hex(Record(100044, 1, 4)).replace(3, 1, "G"),  // bad character: skipped
            "0005: " + Hex(Record(100044, 1, 5)) + " :\xB4\xED\xCE\xF3",  // a GBK tail: 错误
        };
        path_ = errors_.Folder() / "errors.txt";
        std::ofstream out(path_, std::ios::binary);
        for (const auto& l : lines_)
            out << l << "\r\n";
    }

    const testsupport::TestLocale locale_;
    std::vector<std::string> lines_;
    std::filesystem::path path_;
};

TEST_P(ErrorTradeFile, ListingShowsEveryReadableRecordWithItsTail) {
    EXPECT_EQ(page_.ListErrorTrades(path_.string()), 1);
    const std::string fields =
        "100044\t1\t\t0x01\t\t15.23\t\t484.77\t\t1\t\t77\t\t2024-01-15 10:20:30\t";
    ASSERT_EQ(log_.lines.size(), 4u);
    EXPECT_EQ(log_.lines[0], kHeader);
    EXPECT_EQ(log_.lines[1], fields + ":卡号 100044");
    EXPECT_EQ(log_.lines[2].substr(0, 10), "100044\t9\t\t");
    const std::string tail = lines_[1].substr(4);  // from its only ':'
    EXPECT_EQ(log_.lines[2].substr(log_.lines[2].size() - tail.size()), tail);
    EXPECT_EQ(log_.lines[3].substr(log_.lines[3].size() - 7), ":错误");
    EXPECT_EQ(page_.ErrorTradePath(), path_.string());
}

TEST_P(ErrorTradeFile, ImportStoresEachLineOnceAndSaysHowEachWent) {
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);  // no file chosen: nothing
    EXPECT_TRUE(log_.lines.empty());
    page_.ListErrorTrades(path_.string());
    log_.lines.clear();
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 1);
    ASSERT_EQ(log_.lines.size(), 3u);
    EXPECT_EQ(log_.lines[0], lines_[0] + "成功入库");
    EXPECT_EQ(log_.lines[1], lines_[1] + "未找到对应的设备号。");
    EXPECT_EQ(log_.lines[2], "0005: " + Hex(Record(100044, 1, 5)) + " :错误成功入库");
    EXPECT_EQ(db_.Rows("SELECT EQUIPMENTNO, STREAMNUM, OPERATOR FROM TradeList ORDER BY STREAMNUM"),
              (std::vector<dbtest::Row>{{"501", "1", "-1"}, {"501", "5", "-1"}}));

    log_.lines.clear();
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 1);
    EXPECT_EQ(log_.lines[0], lines_[0] + "入库失败：该交易记录已入库。");
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "2");
}

TEST_P(ErrorTradeFile, AManagerTextThatIsNoNumberEndsTheImportAndChangesNothing) {
    page_.ListErrorTrades(path_.string());
    log_.lines.clear();
    DbParams params = db_.params;
    params.manager = "1000 OR 1=1";
    EXPECT_EQ(page_.ImportErrorTrades(params), 0);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], LastError::Text());
    EXPECT_NE(log_.lines[0].find("1000 OR 1=1"), std::string::npos);
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

TEST_P(ErrorTradeFile, AMissingFileEndsBothButtonsWithoutALine) {
    EXPECT_EQ(page_.ListErrorTrades((errors_.Folder() / "none.txt").string()), 0);
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);
    EXPECT_TRUE(log_.lines.empty());
}

// A file that cannot be read to its end (a folder, an endless device) ends both buttons with a
// line that says so, where the whole file used to be read into memory or the failure looked
// like the end of the file.
TEST_P(ErrorTradeFile, AReadThatFailsIsAFailureWithItsReason) {
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{errors_.Folder().string(), "读取文件出错："}, {"/dev/zero", "文件超过 64 MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log_.lines.clear();
        EXPECT_EQ(page_.ListErrorTrades(c.path), 0);
        ASSERT_FALSE(log_.lines.empty());
        EXPECT_EQ(log_.lines.back().rfind("读取错误交易记录文件失败", 0), 0u) << log_.lines.back();
        EXPECT_NE(log_.lines.back().find(c.reason), std::string::npos) << log_.lines.back();
        log_.lines.clear();
        EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);
        ASSERT_EQ(log_.lines.size(), 1u);
        EXPECT_NE(log_.lines[0].find(c.reason), std::string::npos);
    }
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// Only the first bytes of a line mean anything: the rest of an over-long one is skipped, and
// the next line is read as usual.
TEST_P(ErrorTradeFile, AnOverlongLineKeepsItsRecordAndTheNextLineIsRead) {
    {
        std::ofstream out(path_, std::ios::binary);
        out << lines_[0] << std::string(4 << 20, 'x') << "\r\n" << lines_[4] << "\r\n";
    }
    EXPECT_EQ(page_.ListErrorTrades(path_.string()), 1);
    ASSERT_EQ(log_.lines.size(), 3u);
    EXPECT_EQ(log_.lines[1].rfind("100044\t1\t\t0x01", 0), 0u);
    EXPECT_LT(log_.lines[1].size(), 2048u);
    EXPECT_EQ(log_.lines[2].substr(log_.lines[2].size() - 7), ":错误");
}

INSTANTIATE_TEST_SUITE_P(Db, ErrorTradeFile, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);

// An equipment number that cannot be read fails its line; it used to be booked as 0.
TEST(ErrorTradeFileOnPostgres, AnEquipmentNumberThatCannotBeReadFailsItsLine) {
    ScratchErrorLog errors;
    CardDb db(Kind::Postgres);
    db.Exec("ALTER TABLE Equipment RENAME TO Equipment_Rows");
    db.Exec(
        "CREATE VIEW Equipment AS SELECT 'E-' || EQUINO AS EQUINO, ADDR, MANAGER, PORTNUM FROM "
        "Equipment_Rows");
    dbtest::AddEquipment(db.Connection(), 501, 1, "Equipment_Rows");
    dbtest::AddAccount(db.Connection(), 1, 100044);
    const std::string line = "0001: " + Hex(Record(100044, 1, 1));
    const auto path = errors.Folder() / "errors.txt";
    std::ofstream(path, std::ios::binary) << line << "\n" << line << "\n";
    SimConverter sim;
    KeptLog log;
    KeptMessages messages;
    CDatabasePresenter page(sim, log, messages);
    page.SetErrorTradePath(path.string());
    EXPECT_EQ(page.ImportErrorTrades(db.params), 1);
    ASSERT_EQ(log.lines.size(), 2u);
    for (const std::string& shown : log.lines)
        EXPECT_EQ(shown, line + "入库失败：" + LastError::Text());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

}  // namespace
}  // namespace dbflows
