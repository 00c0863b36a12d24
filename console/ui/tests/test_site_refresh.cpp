// "站点" kept fresh beside the main window: the automatic refresh and its remembered settings,
// the main window's action and a round of the site never on one line at once (the action
// waits for the round's line, within a bound, or leaves it), and a round never taking the
// main window's serial port number for a device line, even while the main window is idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>
#include <atomic>
#include <mutex>
#include <thread>

#include "gui_fixture.h"
#include "site_window.h"

namespace uitest {
namespace {

// A TCP relay in front of a converter's data port, on the converter's address (its control
// port stays the converter's): counts the console's connections, and how many were open at
// once.
class CountingRelay {
  public:
    CountingRelay(const std::string& ip, uint16_t target) : ip_(ip), target_(target) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(0);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, 8) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("the relay cannot listen");
        port_ = ntohs(a.sin_port);
        if (pipe(wake_) != 0)
            throw std::runtime_error("no pipe");
        thread_ = std::thread([this] { Run(); });
    }
    ~CountingRelay() {
        stop_ = true;
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        for (const auto& [console, converter] : pairs_) {
            close(console);
            close(converter);
        }
        close(listen_);
        close(wake_[0]);
        close(wake_[1]);
    }
    uint16_t Port() const { return port_; }
    int Connections() const { return total_; }
    int MostAtOnce() const { return most_; }

  private:
    sockaddr_in Address(uint16_t port) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip_.c_str(), &a.sin_addr);
        return a;
    }
    // Copies what `from` has to `to`; false once `from` has closed.
    static bool Pass(int from, int to) {
        char buf[512];
        const ssize_t n = recv(from, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        return send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
    }
    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& [console, converter] : pairs_) {
                fds.push_back({console, POLLIN, 0});
                fds.push_back({converter, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            // Closings before a new connection: a console that closed one link before opening
            // the next had one open at a time.
            for (size_t i = pairs_.size(); i-- > 0;) {
                const auto [console, converter] = pairs_[i];
                const bool open = (!fds[2 + 2 * i].revents || Pass(console, converter)) &&
                                  (!fds[3 + 2 * i].revents || Pass(converter, console));
                if (!open) {
                    close(console);
                    close(converter);
                    pairs_.erase(pairs_.begin() + static_cast<long>(i));
                }
            }
            if (fds[1].revents & POLLIN) {
                const int console = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int converter = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in a = Address(target_);
                if (console >= 0 &&
                    connect(converter, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                    pairs_.emplace_back(console, converter);
                    ++total_;
                    most_ = std::max(most_.load(), static_cast<int>(pairs_.size()));
                }
            }
        }
    }

    std::string ip_;
    uint16_t target_;
    uint16_t port_ = 0;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<std::pair<int, int>> pairs_;  // the relay thread's own
    std::atomic<int> total_{0};
    std::atomic<int> most_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SiteRefreshTest : public WindowTest {
  protected:
    CSiteWindow* Site() { return window_->Site(); }
    QAbstractButton* Button(const char* name) { return Site()->findChild<QAbstractButton*>(name); }
    QString Status(int row) {
        return Site()->Table()->model()->index(row, CSiteModel::kStatus).data().toString();
    }
    void OpenLines(const std::string& text) {
        const std::string path = WriteFile("site.txt", Bytes(text.begin(), text.end()));
        chooser_.Answer({QString::fromStdString(path)});
        Button("siteOpen")->click();
    }
    // Shows the window and turns the automatic refresh on, ticking every `ms`.
    void AutoRefreshEvery(int ms) {
        if (!Site()->isVisible())
            window_->findChild<QAbstractButton*>("siteButton")->click();
        Site()->findChild<QCheckBox*>("siteAutoRefresh")->setChecked(true);
        Site()->AutoRefreshTimer()->setInterval(ms);
    }
    void AutoRefreshOff() { Site()->findChild<QCheckBox*>("siteAutoRefresh")->setChecked(false); }
    // "读取设备状态" of `address` clicked; the action runs on.
    void StartPoll(int address) {
        SetText(window_.get(), 1009, QString::number(address));
        Find<QAbstractButton>(window_.get(), 1010)->click();
    }
};

TEST_F(SiteRefreshTest, TheAutomaticRefreshIsOffUntilTurnedOnAndIsRemembered) {
    auto* on = Site()->findChild<QCheckBox*>("siteAutoRefresh");
    auto* minutes = Site()->findChild<QSpinBox*>("siteAutoMinutes");
    ASSERT_NE(on, nullptr);
    ASSERT_NE(minutes, nullptr);
    EXPECT_EQ(on->text(), "自动刷新");
    EXPECT_FALSE(on->isChecked());
    EXPECT_FALSE(minutes->isEnabled());
    EXPECT_FALSE(Site()->AutoRefreshTimer()->isActive());
    on->setChecked(true);
    minutes->setValue(15);
    EXPECT_TRUE(minutes->isEnabled());
    EXPECT_TRUE(Site()->AutoRefreshTimer()->isActive());
    EXPECT_EQ(Site()->AutoRefreshTimer()->interval(), 15 * 60 * 1000);
    window_->reject();
    window_.reset();

    window_ = std::make_unique<CTestDlg>(chooser_, boxes_);
    EXPECT_TRUE(Site()->findChild<QCheckBox*>("siteAutoRefresh")->isChecked());
    EXPECT_EQ(Site()->findChild<QSpinBox*>("siteAutoMinutes")->value(), 15);
    EXPECT_EQ(Site()->AutoRefreshTimer()->interval(), 15 * 60 * 1000);
    EXPECT_TRUE(Site()->AutoRefreshTimer()->isActive());
}

TEST_F(SiteRefreshTest, TicksRefreshWhileTheWindowIsShownAndNoRoundRuns) {
    // 1 answers; 4 and 5 are silent: the round lasts about four seconds.
    OpenLines("east tcp://" + converter_->Ip() + ":" + std::to_string(converter_->TcpPort()) +
              " 1,4,5\n");
    // Closed, the window does not refresh.
    Site()->findChild<QCheckBox*>("siteAutoRefresh")->setChecked(true);
    Site()->AutoRefreshTimer()->setInterval(20);
    EXPECT_FALSE(ProcessUntil([&] { return Site()->RoundRunning(); }, 300));
    AutoRefreshEvery(20);
    ASSERT_TRUE(ProcessUntil([&] { return Site()->RoundRunning(); }, 5000));
    // Ticks while it runs leave it be: the rows answered stay answered.
    ASSERT_TRUE(ProcessUntil([&] { return Status(0) == "应答"; }));
    QApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(Status(0), "应答");
    AutoRefreshOff();
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
    EXPECT_EQ(Status(1), "无应答");
    EXPECT_FALSE(ProcessUntil([&] { return Site()->RoundRunning(); }, 300));
}

// Rows stay put while answers come; the filter and the sort apply again once the round ends.
TEST_F(SiteRefreshTest, AFilteredSortedTableIsRedoneWhenTheRoundEnds) {
    OpenLines("east tcp://" + converter_->Ip() + ":" + std::to_string(converter_->TcpPort()) +
              " 1,4,5\n");
    Site()->findChild<QCheckBox*>("siteAttentionOnly")->setChecked(true);
    Site()->Table()->horizontalHeader()->setSortIndicator(CSiteModel::kAddress,
                                                          Qt::DescendingOrder);
    EXPECT_EQ(Site()->Table()->model()->rowCount(), 0);  // nothing known yet
    Button("siteRefresh")->click();
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
    QAbstractItemModel* shown = Site()->Table()->model();
    ASSERT_EQ(shown->rowCount(), 2);
    EXPECT_EQ(shown->index(0, CSiteModel::kAddress).data().toString(), "5");
    EXPECT_EQ(shown->index(1, CSiteModel::kAddress).data().toString(), "4");
    EXPECT_EQ(Status(0), "无应答");
}

// The main window's action and a round of the site on one converter: the relay in front of it
// counts the connections open at once.
TEST_F(SiteRefreshTest, TheMainWindowWaitsForTheSitesLineOrGivesUpAtTheBound) {
    CountingRelay relay(converter_->Ip(), converter_->TcpPort());
    SetText(window_.get(), 1008, QString::number(relay.Port()));
    // Many silent addresses, each a scan's short wait: the round holds the line for seconds.
    OpenLines("east tcp://" + converter_->Ip() + ":" + std::to_string(relay.Port()) + " 1,4-60\n");
    struct Case {
        int boundMs;
        bool cancel;       // 取消 pressed while it waits
        const char* last;  // how the log's last line starts
        int connections;   // the round's, and the action's if it ran
    };
    const Case cases[] = {
        {static_cast<int>(CActionRunner::kBusWait.count()), false, "错误码：0x00", 2},
        {300, false, "站点窗口仍在使用该线路，命令未执行。", 1},
        {static_cast<int>(CActionRunner::kBusWait.count()), true, "已取消等待，命令未执行。", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boundMs);
        window_->LogBox()->clear();
        window_->Runner().SetBusWait(std::chrono::milliseconds(c.boundMs));
        const int before = relay.Connections();
        AutoRefreshEvery(20);
        ASSERT_TRUE(ProcessUntil([&] { return Site()->RoundRunning(); }, 5000));
        AutoRefreshOff();
        // The round is on east's silent terminals now.
        ASSERT_TRUE(ProcessUntil([&] { return Status(0) == "应答"; }));
        StartPoll(1);
        ASSERT_TRUE(
            ProcessUntil([&] { return Log().find("等待站点窗口释放线路…") != std::string::npos; }));
        EXPECT_EQ(window_->StatusText(), "等待站点窗口释放线路…");
        auto* cancel = window_->findChild<QAbstractButton*>("cancel");
        EXPECT_TRUE(cancel->isEnabled());
        if (c.cancel)
            cancel->click();
        WaitIdle();
        ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
        const std::string log = Log();
        EXPECT_TRUE(log.starts_with(std::string("等待站点窗口释放线路…\n") + c.last)) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        EXPECT_EQ(Status(2), "无应答");
        EXPECT_EQ(relay.MostAtOnce(), 1);
        EXPECT_EQ(relay.Connections() - before, c.connections);
    }
}

// The main window's serial port number stays its own while a round runs, idle or not: a poll
// it starts then reaches its own device, not a device line of the round.
TEST_F(SiteRefreshTest, ARoundLeavesTheIdleMainWindowItsPortNumber) {
    PtyEndpoint site(std::make_shared<Line>(LineConfig{{1}}));
    PtyEndpoint own(std::make_shared<Line>(LineConfig{{7}}));
    setenv("VKTM_COM255", own.SlavePath().c_str(), 1);
    Find<QAbstractButton>(window_.get(), 1024)->click();
    SetText(window_.get(), 1006, "255");
    // 1 answers, then five silent terminals: ten seconds unless cancelled.
    OpenLines("site " + site.SlavePath() + " 1,4-8\n");
    Button("siteRefresh")->click();
    ASSERT_TRUE(ProcessUntil([&] { return Status(0) == "应答"; }));
    StartPoll(7);
    WaitIdle();
    EXPECT_TRUE(Site()->RoundRunning());
    Button("siteCancel")->click();
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
    unsetenv("VKTM_COM255");
    EXPECT_EQ(Log(), Lines({"错误码：0x00\t请求码：0x00"}));
}

}  // namespace
}  // namespace uitest
