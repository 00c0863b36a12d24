// The terminal operations and their flows with no face over them: a log, a result sink and the
// simulated line behind a pseudo-terminal, the link library found through the build registry.
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "collect_all_flow.h"
#include "line_scan.h"
#include "presenter_fixture.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "terminal_operations.h"

namespace {

using vktm::sim::Line;
using vktm::sim::LineConfig;
using vktm::sim::PtyEndpoint;

// A serial port number no other test of this binary maps.
constexpr int kPort = 47;

// Keeps every result it is given, in the order it was given.
class KeptResults : public ResultSink {
  public:
    void Take(const ResultFields& result) override { results.push_back(result); }
    std::vector<ResultFields> results;
};

// The value of the field `name` as text; empty when it is not there.
std::string Field(const ResultFields& result, const std::string& name) {
    // Only the first field with this name that holds text or an int64 is used. A field with this
    // name holding any other type is skipped, and the search goes on.
    for (const auto& f : result.fields) {
        if (f.name != name)
            continue;
        if (const auto* text = std::get_if<std::string>(&f.value))
            return *text;
        if (const auto* number = std::get_if<int64_t>(&f.value))
            return std::to_string(*number);
    }
    return {};
}

// Serial mode on port kPort at 19200 baud.
class PortAt : public LinkSettings {
  public:
    bool SerialMode() const override { return true; }
    std::string PortText() const override { return std::to_string(kPort); }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return ""; }
    std::string TcpPortText() const override { return "1001"; }
};

// Terminals 2 and 5 on a line behind a pseudo-terminal that port kPort names; the
// operations' link is open.
class TerminalOperationsTest : public ::testing::Test {
  protected:
    // The steps run in this order: the line gets terminals 2 and 5; terminal 5 gets version 0x0302
    // and two trades; the pseudo-terminal is made; the port's variable is set; then the session
    // and the operations are created. The link must open with 1.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        line_ = std::make_shared<Line>(LineConfig{{2, 5}});
        line_->With(5, [](vktm::sim::Terminal& t) {
            t.State().hardwareVersion = 0x0302;
            for (uint32_t card : {4321u, 4322u}) {
                vktm::sim::TradeFields trade;
                trade.cardNumber = card;
                trade.terminal = 5;
                trade.time = {2009, 3, 7, 14, 5, 9};
                t.AddTrade(trade);
            }
        });
        pty_ = std::make_unique<PtyEndpoint>(line_);
        // VKTM_COM47 names the pseudo-terminal's slave path. It is set before OpenLink below.
        setenv(("VKTM_COM" + std::to_string(kPort)).c_str(), pty_->SlavePath().c_str(), 1);
        session_ = std::make_unique<LinkSession>();
        ops_ = std::make_unique<TerminalOperations>(settings_, log_, *session_);
        ops_->SetResultSink(&results_);
        ASSERT_EQ(ops_->OpenLink(), 1);
    }
    // Teardown runs in reverse order. The link is closed and the operations are dropped before the
    // session they refer to. The variable is removed before the pseudo-terminal goes away.
    void TearDown() override {
        ops_->CloseLink();
        ops_.reset();
        session_.reset();
        unsetenv(("VKTM_COM" + std::to_string(kPort)).c_str());
        pty_.reset();
        CoUninitialize();
    }

    // The kind of each kept result, in the order the results came.
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const auto& r : results_.results)
            kinds.push_back(r.kind);
        return kinds;
    }

    PortAt settings_;
    KeptLog log_;
    KeptResults results_;
    std::shared_ptr<Line> line_;
    std::unique_ptr<PtyEndpoint> pty_;
    std::unique_ptr<LinkSession> session_;
    std::unique_ptr<TerminalOperations> ops_;
};

// The four operations give four log lines but only three results.
TEST_F(TerminalOperationsTest, OperationsGiveTheirLinesAndValues) {
    EXPECT_EQ(ops_->QueryState(5), 1);
    EXPECT_EQ(ops_->QueryVersion(), 1);
    EXPECT_EQ(ops_->ApplyTaskNumber(77), 1);
    EXPECT_EQ(ops_->QueryTaskNumber(), 1);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"错误码：0x00\t请求码：0x00", "设备版本号为：0x0302",
                                        "设置任务号成功。", "任务号：77"}));
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"state", "version", "task"}));
    EXPECT_EQ(Field(results_.results[0], "addr"), "5");
    EXPECT_EQ(Field(results_.results[1], "version"), "0x0302");
    EXPECT_EQ(Field(results_.results[2], "task"), "77");
    // The commands reached the terminal the poll selected, not only the log.
    EXPECT_EQ(line_->Snapshot(5).taskNumber, 77u);
}

// The state poll selects terminal 5 first. The results are then cleared so that only the trades
// are counted.
TEST_F(TerminalOperationsTest, CollectAllFlowTakesEveryRecordOnce) {
    ASSERT_EQ(ops_->QueryState(5), 1);
    results_.results.clear();
    std::vector<ULONG> kept;
    // The callback returns true for every record it gets.
    const int done = CollectAllFlow(*ops_).Run([&](const ComPtr<ITradeRecord>& record) {
        ULONG card = 0;
        record.Call(&ITradeRecord::get_CardNumber, &card);
        kept.push_back(card);
        return true;
    });
    EXPECT_EQ(done, 1);
    EXPECT_EQ(kept, (std::vector<ULONG>{4321, 4322}));
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"trade", "trade"}));
    ASSERT_GE(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines.back(), "共采集 2 条交易记录。");
    EXPECT_EQ(log_.lines[log_.lines.size() - 2], "结束采集交易记录成功！");
    // Both were acknowledged: the terminal holds none for the next run.
    const auto records = line_->Snapshot(5).records;
    EXPECT_TRUE(std::all_of(records.begin(), records.end(),
                            [](const vktm::sim::StoredRecord& r) { return r.collected; }));
}

// Terminal 5 is selected before the scan, so the test can check that it is selected again after
// the scan polls 2 and 5.
TEST_F(TerminalOperationsTest, LineScanFindsTheTerminalsAndSelectsTheFirstAgain) {
    ASSERT_EQ(ops_->QueryState(5), 1);
    log_.lines.clear();
    results_.results.clear();
    std::vector<int> progress;
    ops_->SetProgress([&](int done, int) { progress.push_back(done); });
    EXPECT_EQ(LineScan(*ops_).Run(ScanPlan{AddressRange(1, 6), 0}), 1);
    // The progress callback is cleared before `progress` goes out of scope, because the lambda
    // captures it by reference.
    ops_->SetProgress({});
    ASSERT_EQ(Kinds(), (std::vector<std::string>{"terminal", "terminal"}));
    EXPECT_EQ(Field(results_.results[0], "addr"), "2");
    EXPECT_EQ(Field(results_.results[1], "addr"), "5");
    EXPECT_EQ(Field(results_.results[1], "version"), "0x0302");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 12);
    ASSERT_GE(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[log_.lines.size() - 2], "已重新选中扫描前的设备 5。");
    EXPECT_TRUE(log_.lines.back().starts_with("扫描设备地址 1-6：6 个地址中 2 个应答"))
        << log_.lines.back();
    // The next command goes to the terminal selected before the scan.
    EXPECT_EQ(ops_->ApplyTaskNumber(9), 1);
    EXPECT_EQ(line_->Snapshot(5).taskNumber, 9u);
}

}  // namespace
