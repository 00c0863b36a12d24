// `vktm outbox`: what waits for the database, counted, with the oldest trade and the reasons,
// in every output format, from the state folder or the file --outbox names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "test_support.h"
#include "vktm_process.h"

namespace {

using Json = nlohmann::json;
using testsupport::BookableTrade;
using testsupport::ErrorTradeLine;

// An outbox line of `f` with `reason` after its last ':'.
std::string Line(const vktm::sim::TradeFields& f, const std::string& reason) {
    // Keeps everything up to and including the last ':' and appends `reason`; with no ':' in the
    // line, rfind gives npos, npos + 1 is 0, and only the reason is left.
    std::string line = ErrorTradeLine(f);
    return line.substr(0, line.rfind(':') + 1) + reason + "\n";
}

// Three records and one unreadable line; two records share one reason, and the record dated
// 2023-12-31 23:59:58 is the one the listing must report as oldest.
std::string Outbox(testsupport::ScratchFolder& scratch) {
    vktm::sim::TradeFields older = BookableTrade(100045, 2);
    older.time = vktm::sim::CivilTime{2023, 12, 31, 23, 59, 58};
    const std::string text = Line(BookableTrade(100044, 3), "数据库无法连接") +
                             Line(older, "login failed") + "garbage\n" +
                             Line(BookableTrade(100044, 4), "数据库无法连接");
    return scratch.Write("outbox.txt", std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(OutboxListing, JsonTextAndCsvSayWhatWaits) {
    testsupport::ScratchFolder scratch;
    const std::string path = Outbox(scratch);

    // JSON output is one object per line: a summary, one row per reason with the larger count
    // first, and a closing row with ok.
    const VktmRun json = RunVktm({"--outbox", path, "outbox", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<Json> rows;
    std::istringstream in(json.out);
    for (std::string line; std::getline(in, line);)
        rows.push_back(Json::parse(line));
    ASSERT_EQ(rows.size(), 4u) << json.out;
    EXPECT_EQ(rows[0]["kind"], "outbox");
    EXPECT_EQ(rows[0]["file"], path);
    EXPECT_EQ(rows[0]["count"], 3);
    EXPECT_EQ(rows[0]["unreadable"], 1);
    EXPECT_EQ(rows[0]["oldest"], "2023-12-31 23:59:58");
    EXPECT_EQ(rows[1]["reason"], "数据库无法连接");
    EXPECT_EQ(rows[1]["count"], 2);
    EXPECT_EQ(rows[2]["reason"], "login failed");
    EXPECT_EQ(rows[2]["count"], 1);
    EXPECT_EQ(rows[3]["ok"], true);

    // Without --format the listing is text; --outbox=PATH works the same as --outbox PATH.
    const VktmRun text = RunVktm({"outbox", "--outbox=" + path});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, path +
                            ": 3 records wait to be booked\n"
                            "oldest trade: 2023-12-31 23:59:58\n"
                            "1 lines hold no record\n"
                            "      2  数据库无法连接\n"
                            "      1  login failed\n");

    const VktmRun csv = RunVktm({"--format", "csv", "--outbox", path, "outbox"});
    EXPECT_EQ(csv.status, 0);
    // Only the CSV header, up to the first CRLF, is compared: the column names.
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
              "action,kind,ok,file,count,oldest,unreadable,reason,lines");
}

// Without --outbox the state folder's outbox; none there yet is nothing waiting.
TEST(OutboxListing, DefaultIsTheStateFoldersOutbox) {
    testsupport::ScratchFolder scratch;
    const std::string state = (scratch.Path() / "state").string();
    // XDG_STATE_HOME points at a folder not yet made, and a missing outbox counts as zero records
    // with status 0.
    const VktmRun empty = RunVktm({"outbox"}, {{"XDG_STATE_HOME", state}});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, state + "/vktm/outbox.txt: 0 records wait to be booked\n");

    // A folder given as the outbox cannot be read as a file, so the run exits 1.
    const VktmRun unreadable = RunVktm({"outbox", "--outbox", scratch.Path().string()});
    EXPECT_EQ(unreadable.status, 1);
}

}  // namespace
