// vktm ports on this computer: one row per serial device with the fields a user picks an
// adapter by, unknown ones null. A pseudo-terminal that a port number names is one of the
// devices, held by this test the way a link holds its port.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "vktm_process.h"

namespace {

using Json = nlohmann::json;

class PortsListing : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        ASSERT_EQ(flock(slave_, LOCK_EX | LOCK_NB), 0);
        pty_ = name;
        std::string comm;
        std::getline(std::ifstream("/proc/self/comm"), comm);
        holder_ = std::to_string(getpid()) + " " + comm;
    }
    void TearDown() override {
        close(slave_);
        close(master_);
    }

    VktmRun Ports(const std::string& format, std::map<std::string, std::string> env = {}) {
        env["VKTM_COM1"] = pty_;
        return RunVktm({"--format", format, "ports"}, env);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string pty_;
    std::string holder_;
};

TEST_F(PortsListing, JsonHasTheFieldsOfEveryDevice) {
    const VktmRun run = Ports("json");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Json> rows;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        rows.push_back(Json::parse(line));  // throws, failing the test, on a bad row
    ASSERT_FALSE(rows.empty());
    const std::set<std::string> fields{"action",      "kind",   "ok",     "path",
                                       "stable_path", "driver", "usb_id", "description",
                                       "port",        "access", "holder", "lines"};
    std::vector<Json> ours;
    for (const Json& row : std::vector<Json>(rows.begin(), rows.end() - 1)) {
        std::set<std::string> names;
        for (const auto& [name, value] : row.items())
            names.insert(name);
        EXPECT_EQ(names, fields) << row;
        EXPECT_EQ(row.at("kind"), "port") << row;
        EXPECT_TRUE(row.at("port").is_null() || row.at("port").is_number()) << row;
        if (row.at("path") == pty_)
            ours.push_back(row);
    }
    ASSERT_EQ(ours.size(), 1u) << run.out;
    EXPECT_EQ(ours[0].at("driver"), "pty");
    EXPECT_EQ(ours[0].at("port"), 1);
    EXPECT_EQ(ours[0].at("access"), "yes");
    EXPECT_EQ(ours[0].at("holder"), holder_);
    EXPECT_TRUE(ours[0].at("stable_path").is_null());
    EXPECT_TRUE(ours[0].at("usb_id").is_null());
    EXPECT_EQ(rows.back().at("kind"), "outcome");
    EXPECT_EQ(rows.back().at("ok"), true);
}

// The same row in the other two views: an unknown value is an empty field, and "-" in text.
TEST_F(PortsListing, CsvAndTextShowTheSameRow) {
    const VktmRun csv = Ports("csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("action,kind,ok,path,stable_path,driver,usb_id,description,port,"
                            "access,holder,lines\r\n",
                            0),
              0u)
        << csv.out;
    EXPECT_NE(csv.out.find("ports,port,true," + pty_ + ",,pty,,pty,1,yes," + holder_ + ","),
              std::string::npos)
        << csv.out;

    const VktmRun text = Ports("text");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(
        text.out.find(pty_ + " — pty  port: 1  driver: pty  usb_id: -  access: yes  holder: " +
                      holder_ + "  stable_path: -\n"),
        std::string::npos)
        << text.out;
}

// A VKTM_SERIAL_MAP that is no regular file is named once and never waited on: the listing
// shows it first, a port number opens nothing. (RunVktm bounds each run.)
TEST(PortsMapFile, ThatIsNoRegularFileIsNamedAndNotWaitedOn) {
    char folder[] = "/tmp/vktm-map-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/ports.map";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string map;
        std::string line;
    } cases[] = {
        {fifo, "VKTM_SERIAL_MAP " + fifo + " is a pipe, not a regular file"},
        {"/dev/zero", "VKTM_SERIAL_MAP /dev/zero is a device, not a regular file"},
        {folder, "VKTM_SERIAL_MAP " + std::string(folder) + " is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        const VktmRun listing = RunVktm({"ports"}, {{"VKTM_SERIAL_MAP", c.map}}, {}, 60);
        EXPECT_EQ(listing.out.substr(0, listing.out.find('\n')), c.line) << listing.out;
        const VktmRun open =
            RunVktm({"--port", "3", "version"}, {{"VKTM_SERIAL_MAP", c.map}}, {}, 60);
        EXPECT_EQ(open.status, 1) << open.out;
        EXPECT_EQ(open.out.substr(0, open.out.find('\n', open.out.find('\n') + 1) + 1),
                  "无法打开串口。\n" + c.line + "\n")
            << open.out;
    }
    std::filesystem::remove_all(folder);
}

// The text view's labels are for reading, in the user's language; the values stay as they are.
TEST_F(PortsListing, TextLabelsComeInTheLocalesLanguage) {
    const VktmRun text = Ports("text", {{"LOCPATH", VKTM_TEST_LOCPATH}, {"LC_ALL", "zh_CN.UTF-8"}});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(
        text.out.find(pty_ + " — pty  串口号：1  驱动：pty  USB 标识：-  访问：yes  占用者：" +
                      holder_ + "  固定路径：-\n"),
        std::string::npos)
        << text.out;
}

}  // namespace
