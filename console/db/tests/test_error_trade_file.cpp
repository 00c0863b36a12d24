// The error-trade file: listing its records and storing them through TradeStore.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "card_db.h"
#include "database_presenter.h"
#include "db_flow_fixture.h"
#include "db_test_support.h"
#include "error_trade_line_text.h"
#include "last_error.h"
#include "printf_text.h"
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
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);  // a line was not booked
    ASSERT_EQ(log_.lines.size(), 4u);
    EXPECT_EQ(log_.lines[0], lines_[0] + "成功入库");
    EXPECT_EQ(log_.lines[1], lines_[1] + "未找到对应的设备号。");
    EXPECT_EQ(log_.lines[2], "0005: " + Hex(Record(100044, 1, 5)) + " :错误成功入库");
    EXPECT_EQ(log_.lines[3],
              "导入结束：成功入库 2 条，已在库中 0 条，未入库 1 条，跳过 2 行（不含交易记录）。");
    EXPECT_EQ(db_.Rows("SELECT EQUIPMENTNO, STREAMNUM, OPERATOR FROM TradeList ORDER BY STREAMNUM"),
              (std::vector<dbtest::Row>{{"501", "1", "-1"}, {"501", "5", "-1"}}));

    log_.lines.clear();
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);  // the unknown terminal still fails
    EXPECT_EQ(log_.lines[0], lines_[0] + "入库失败：该交易记录已入库。");
    EXPECT_EQ(log_.lines.back(),
              "导入结束：成功入库 0 条，已在库中 2 条，未入库 1 条，跳过 2 行（不含交易记录）。");
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "2");
}

// Records the decoding marks as damaged are refused as re-collection refuses them, with the
// decoding's reason, and marked in the listing; a goods record is booked without an equipment
// row, as re-collection books it. Damaged records used to be booked, a bad date as 1899-12-30.
TEST_P(ErrorTradeFile, DamagedRecordsAreMarkedAndRefusedAndGoodsRecordsBooked) {
    const auto withTime = [](uint16_t serial, int month, int day) {
        vktm::sim::TradeFields f;
        f.type = 0x01;
        f.cardNumber = 100044;
        f.terminal = 1;
        f.amountCents = 100;
        f.balanceCents = 900;
        f.time = vktm::sim::CivilTime{2024, month, day, 8, 0, 0};
        f.serial = serial;
        return vktm::sim::MakeTradeRecord(f);
    };
    auto badSum = Record(100044, 1, 2);
    badSum[24] ^= 0x01;
    const vktm::sim::GoodsEntry entries[] = {{3, 150}, {4, 200}};  // terminal byte 0: no row
    const auto goods = vktm::sim::MakeGoodsRecord(entries, 6);
    auto badGoods = vktm::sim::MakeGoodsRecord(entries, 7);
    badGoods[24] ^= 0x40;
    const std::string kChecksum = "交易记录校验码校验错误。", kDate = "非法的日期或时间。";
    const struct {
        const char* name;
        vktm::sim::RecordImage record;
        std::string listed;  // how the listing line starts
        std::string damage;  // the decoding's reason; empty: booked
    } cases[] = {
        {"good", Record(100044, 1, 1), "100044\t1\t\t0x01\t\t15.23", ""},
        {"bad checksum", badSum, "100044\t1\t\t0x01\t\t15.23", kChecksum},
        {"month 0x13", withTime(3, 13, 1), "100044\t1\t\t0x01\t\t1.00", kDate},
        {"day 0x32", withTime(4, 1, 32), "100044\t1\t\t0x01\t\t1.00", kDate},
        {"goods", goods, "商品辅助记录\t\t流水号：6\t\t商品：3:1.50 4:2.00\t:tail", ""},
        {"goods, bad checksum", badGoods, "商品辅助记录\t\t流水号：7\t\t", kChecksum},
    };
    {
        std::ofstream out(path_, std::ios::binary);
        for (const auto& c : cases)
            out << "0001: " << Hex(c.record) << " :tail\r\n";
    }

    EXPECT_EQ(page_.ListErrorTrades(path_.string()), 1);
    ASSERT_EQ(log_.lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& shown = log_.lines[i + 1];
        EXPECT_EQ(shown.rfind(cases[i].listed, 0), 0u) << shown;
        const std::string mark = "记录损坏，不能入库：" + cases[i].damage;
        if (cases[i].damage.empty())
            EXPECT_EQ(shown.find("记录损坏"), std::string::npos) << shown;
        else
            EXPECT_TRUE(shown.ends_with("\t" + mark)) << shown;
    }

    log_.lines.clear();
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);
    ASSERT_EQ(log_.lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(log_.lines[i],
                  "0001: " + Hex(cases[i].record) + " :tail" +
                      (cases[i].damage.empty() ? "成功入库" : "入库失败：" + cases[i].damage));
    }
    EXPECT_EQ(log_.lines.back(),
              "导入结束：成功入库 2 条，已在库中 0 条，未入库 4 条，跳过 0 行（不含交易记录）。");
    EXPECT_EQ(db_.Rows("SELECT STREAMNUM, EQUIPMENTNO FROM TradeList"),
              (std::vector<dbtest::Row>{{"1", "501"}}));
    EXPECT_EQ(db_.Rows("SELECT STREAMNUM, GOODSNO, EQUIPMENTNO FROM TradeGoods ORDER BY GOODSNO"),
              (std::vector<dbtest::Row>{{"6", "3", "0"}, {"6", "4", "0"}}));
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

// Tries to open the FIFO `path` for writing until stopped, and writes `line` once it is open:
// a reader that waits in its open for a writer is let go and reads the line, where it would
// otherwise hold the test for ever.
class FifoWriter {
  public:
    FifoWriter(std::string path, std::string line)
        : thread_([this, path = std::move(path), line = std::move(line)] {
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);  // the reader may be gone: EPIPE, not the signal
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!stop_ && std::chrono::steady_clock::now() < until) {
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd < 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      continue;
                  }
                  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
                  ::close(fd);
                  break;
              }
          }) {}
    ~FifoWriter() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What is not an error-trade file is refused before anything is listed or booked, with a line
// that says what is wrong: a folder, a device, a FIFO (whose open used to wait for a writer),
// a file over 64 MB (whose first records used to be booked before the read reached the limit).
TEST_P(ErrorTradeFile, AFileThatIsNoErrorTradeFileIsRefusedBeforeAnything) {
    const std::string fifo = (errors_.Folder() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = (errors_.Folder() / "large.txt").string();
    std::ofstream(large, std::ios::binary) << lines_[0] << "\r\n";
    std::filesystem::resize_file(large, (64u << 20) + 1);  // sparse: nothing is written
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {errors_.Folder().string(), "不是普通文件，而是目录。"},
        {"/dev/zero", "不是普通文件，而是字符设备。"},
        {fifo, "不是普通文件，而是命名管道。"},
        {large, "文件超过 64 MB，不是错误交易记录文件。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string refused = std::string("读取错误交易记录文件失败：") + c.reason;
        {
            FifoWriter writer(fifo, lines_[0] + "\r\n");
            log_.lines.clear();
            EXPECT_EQ(page_.ListErrorTrades(c.path), 0);
            EXPECT_EQ(log_.lines, std::vector<std::string>{refused});
        }
        FifoWriter writer(fifo, lines_[0] + "\r\n");
        log_.lines.clear();
        EXPECT_EQ(page_.ImportErrorTrades(db_.params), 0);
        EXPECT_EQ(log_.lines, std::vector<std::string>{refused});
    }
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");

    // Exactly 64 MB is still read.
    std::filesystem::resize_file(large, 64u << 20);
    log_.lines.clear();
    EXPECT_EQ(page_.ListErrorTrades(large), 1);
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[1].rfind("100044\t1\t\t0x01", 0), 0u);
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

// A line of the outbox or the refused file, with the lookup values collection keeps between
// the record and the reason, is listed and imported as any other line.
TEST_P(ErrorTradeFile, ALineWithLookupValuesIsListedAndImportedAsAnyOther) {
    ErrorTradeRecord record{};
    const vktm::sim::RecordImage image = Record(100044, 1, 8);
    std::copy(image.begin(), image.end(), record.begin());
    const std::string line = ErrorTradeLineText(record, "数据库无法连接", LineLookup{1000, 7});
    ASSERT_NE(line.find("管理机=1000 串口号=7 :"), std::string::npos) << line;
    std::ofstream(path_, std::ios::binary) << line << "\n";
    EXPECT_EQ(page_.ListErrorTrades(path_.string()), 1);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{kHeader,
                                        "100044\t1\t\t0x01\t\t15.23\t\t484.77\t\t8\t\t77\t\t"
                                        "2024-01-15 10:20:30\t:数据库无法连接"}));
    log_.lines.clear();
    EXPECT_EQ(page_.ImportErrorTrades(db_.params), 1);
    EXPECT_EQ(log_.lines[0], line + "成功入库");
    EXPECT_EQ(db_.Rows("SELECT EQUIPMENTNO, STREAMNUM FROM TradeList"),
              (std::vector<dbtest::Row>{{"501", "8"}}));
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
    LinkSession session;
    CDatabasePresenter page(sim, log, messages, session);
    page.SetErrorTradePath(path.string());
    EXPECT_EQ(page.ImportErrorTrades(db.params), 0);
    ASSERT_EQ(log.lines.size(), 3u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(log.lines[i], line + "入库失败：" + LastError::Text());
    EXPECT_EQ(log.lines[2],
              "导入结束：成功入库 0 条，已在库中 0 条，未入库 2 条，跳过 0 行（不含交易记录）。");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

}  // namespace
}  // namespace dbflows
