// The serial road: the simulated line behind a pseudo-terminal, a scripted terminal for
// replies shorter than their layout, and a port that cannot be opened.
#include <stdlib.h>

#include "scripted_pty.h"
#include "sim/frame.h"
#include "sim/pty_endpoint.h"
#include "sim_line.h"

namespace {

using vktm::sim::EncodeFrame;

// Maps serial port `number` to `path` for the link, for the life of the object.
class PortMapping {
  public:
    // Sets the variable VKTM_COM<number> to the path, replacing any value it had. Opening that
    // port number then opens the path.
    PortMapping(int number, const std::string& path) : name_("VKTM_COM" + std::to_string(number)) {
        setenv(name_.c_str(), path.c_str(), 1);
    }
    // Removes the variable; it does not bring back an earlier value.
    ~PortMapping() { unsetenv(name_.c_str()); }

  private:
    std::string name_;
};

class SerialLink : public ComTest {};

// Terminal 5 has hardware version 0x0302 and one trade, served through a pseudo-terminal.
TEST_F(SerialLink, CommandsRunThroughAPseudoTerminal) {
    auto line = std::make_shared<vktm::sim::Line>(vktm::sim::LineConfig{{5}});
    line->With(5, [](vktm::sim::Terminal& t) {
        t.State().hardwareVersion = 0x0302;
        vktm::sim::TradeFields trade;
        trade.cardNumber = 4321;
        trade.time = {2009, 3, 7, 14, 5, 9};
        t.AddTrade(trade);
    });
    // Declared before the protocol, so the pseudo-terminal outlives it.
    vktm::sim::PtyEndpoint pty(line);
    PortMapping port(41, pty.SlavePath());

    CTerminalProtocol protocol;
    protocol.Open(41, 19200);
    EXPECT_EQ(protocol.GetState(5), 1);
    USHORT version = 0;
    EXPECT_EQ(protocol.GetVersion(version), 1);
    EXPECT_EQ(version, 0x0302);
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    int none = -1;
    ASSERT_EQ(protocol.ReadTrade(record.get(), none), 1);
    ULONG card = 0;
    record.Call(&ITradeRecord::get_CardNumber, &card);
    EXPECT_EQ(card, 4321u);
    protocol.Close();

    // The terminal logs two requests: the version request and the collect request with the single
    // byte 0x00. The state poll is not among them.
    const auto log = line->Snapshot(5).log;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].function, 0x62);
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x00}));
}

// The mapped path does not exist, so Open is expected to throw a _com_error with this code and
// description.
TEST_F(SerialLink, PortThatCannotBeOpenedRaisesTheLinkError) {
    PortMapping port(42, "/nonexistent/vktm-no-such-serial-device");
    CTerminalProtocol protocol;
    try {
        protocol.Open(42, 19200);
        // Reached only if Open returned.
        FAIL() << "no error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.Error()), 0x80040258u);
        EXPECT_EQ(e.Description(), "无法打开串口。");
    }
}

// Replies too short for their layout: nothing is read from the header, out values stay.
class ShortReplies : public ComTest {
  protected:
    // The bytes of a frame as the terminal would send them.
    static std::vector<uint8_t> Reply(uint8_t function, std::vector<uint8_t> data) {
        return EncodeFrame({function, std::move(data)});
    }
    // A state reply from address 5 with two zero bytes after the address.
    static ScriptedPty::Step Poll() { return {true, Reply(0x61, {5, 0, 0})}; }
};

TEST_F(ShortReplies, ReadFlashShorterThanAsked) {
    ScriptedPty terminal({Poll(), {false, Reply(0x75, {0xAA})}});
    PortMapping port(43, terminal.SlavePath());
    CTerminalProtocol protocol;
    protocol.Open(43, 19200);
    ASSERT_EQ(protocol.GetState(5), 1);
    // Filled with 0xEE so that any write into it shows.
    std::vector<BYTE> buffer(3, 0xEE);
    EXPECT_EQ(protocol.ReadFlash(1, 0x0020, 3, buffer), 0);
    EXPECT_EQ(buffer, (std::vector<BYTE>(3, 0xEE)));
    protocol.Close();
    terminal.Finish();
    ASSERT_EQ(terminal.Received().size(), 2u);
    // The request is framed the same way: sector 1, then address 0x0020 high byte first as 0x00
    // 0x20, then length 3.
    EXPECT_EQ(terminal.Received()[1], Reply(0x75, {0x01, 0x00, 0x20, 0x03}));
}

// Each case gets its own scripted terminal and port. The short reply must give 0, and the out
// values are checked inside the case.
TEST_F(ShortReplies, OtherLayouts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        std::function<int(CTerminalProtocol&)> run;  // 0 expected, out values checked inside
    };
    const Case cases[] = {
        {"GetGID with four bytes", Reply(0x77, {1, 2, 3, 4}),
         [](CTerminalProtocol& p) {
             std::array<ULONG, 2> gid = {9, 9};
             const int r = p.GetGID(gid);
             EXPECT_EQ(gid, (std::array<ULONG, 2>{9, 9}));
             return r;
         }},
        {"GetVersion with one byte", Reply(0x62, {3}),
         [](CTerminalProtocol& p) {
             USHORT v = 9;
             const int r = p.GetVersion(v);
             // Unlike the other cases, the version is expected zeroed rather than kept at 9.
             EXPECT_EQ(v, 0);
             return r;
         }},
        {"GetCategory with nineteen bytes", Reply(0x6E, std::vector<uint8_t>(19, 1)),
         [](CTerminalProtocol& p) {
             auto c = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
             const int r = p.GetCategory(3, c.get());
             // Starts at 1, so the expected 0 comes from the category object.
             CY base{1};
             c.Call(&ICategoryInfo::get_BaseMoney, &base);
             EXPECT_EQ(base.int64, 0);
             return r;
         }},
        {"record of twenty-six bytes", Reply(0x69, std::vector<uint8_t>(26, 1)),
         [](CTerminalProtocol& p) {
             auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
             int none = -1;
             const int r = p.ReadTrade(record.get(), none);
             LONG type = -1;
             record.Call(&ITradeRecord::get_TradeType, &type);
             EXPECT_EQ(type, 0);
             EXPECT_EQ(none, 0);
             return r;
         }},
        {"no-record reply without its byte", Reply(0xE9, {}),
         [](CTerminalProtocol& p) {
             int none = -1;
             const int r = p.ReadTrade(ComPtr<ITradeRecord>::Create(CLSID_TradeRecord).get(), none);
             EXPECT_EQ(none, 0);
             return r;
         }},
        {"task number with two bytes", Reply(0x73, {1, 2}),
         [](CTerminalProtocol& p) {
             LONG task = 9;
             const int r = p.GetTaskNumber(task);
             EXPECT_EQ(task, 9);
             return r;
         }},
    };
    // Each case maps the next number, starting at 44, so no two cases share a port.
    int port = 44;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPty terminal({Poll(), {false, c.reply}});
        PortMapping mapping(port, terminal.SlavePath());
        CTerminalProtocol protocol;
        protocol.Open(port++, 19200);
        ASSERT_EQ(protocol.GetState(5), 1);
        EXPECT_EQ(c.run(protocol), 0);
        protocol.Close();
    }
}

TEST_F(ShortReplies, StateReplyWithTwoBytes) {
    ScriptedPty terminal({{true, Reply(0x61, {5, 0})}});
    PortMapping port(60, terminal.SlavePath());
    CTerminalProtocol protocol;
    protocol.Open(60, 19200);
    // Seeded with values that any write would change. A two-byte state reply gives 0 and leaves
    // both values unchanged.
    TerminalError error{0xAA, 0xBB};
    EXPECT_EQ(protocol.GetState(5, &error), 0);
    EXPECT_EQ(error.errorCode, 0xAA);
    EXPECT_EQ(error.requestCode, 0xBB);
    protocol.Close();
}

}  // namespace
