// The link as the console reaches it: by class identifier, through its interfaces and by name.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "component_fixture.h"
#include "fake_converter.h"
#include "runtime/variantref.h"
#include "trelkon/frame_checksum.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using trelkon::testing::FakeConverter;

namespace {

// Appends the byte that trelkon::FrameChecksum computes over every byte so far, so a reply built
// in a test reads as a whole frame. The frame is taken by value and the extended copy is returned.
Bytes WithChecksum(Bytes frame) {
    frame.push_back(trelkon::FrameChecksum(frame.data(), frame.size()));
    return frame;
}

// The HRESULT of GetIDsOfNames is dropped and the id starts as DISPID_UNKNOWN, so a name the
// object lacks comes back as DISPID_UNKNOWN. The failure then shows in the later Invoke or in the
// compared id, not here.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Calls a member through IDispatch by name alone, the way a script client would. As DISPPARAMS
// requires, args hold the arguments last first: GetFrameBuf(buffer, length) is passed as {length,
// buffer}.
HRESULT InvokeByName(IDispatch* d, const char16_t* name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result = nullptr) {
    // A property put must name its single value DISPID_PROPERTYPUT. Every other kind of call
    // passes no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<UINT>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO excep{};
    UINT argErr = 0;
    const HRESULT hr = d->Invoke(IdOf(d, name), GUID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                 result, &excep, &argErr);
    // Invoke fills these strings only when it raises an exception. The zeroed EXCEPINFO leaves
    // them null otherwise, and SysFreeString accepts null.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    return hr;
}

// A pseudo-terminal standing in for serial port 9; the test plays the terminal on the master.
class PtyPort {
  public:
    // The port number the tests give put_lComPort. The constructor points VKTM_COM9, the variable
    // for this number, at the slave side.
    static constexpr LONG kPort = 9;
    // openpty yields a connected master and slave; the slave's path is written to VKTM_COM9 so
    // that opening port 9 reaches this pty. The overwrite flag replaces a value an earlier test
    // left behind.
    PtyPort() {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("pty");
        setenv("VKTM_COM9", name, 1);
    }
    // The variable is cleared first so that no later test finds port 9 naming a closed device.
    ~PtyPort() {
        unsetenv("VKTM_COM9");
        close(master_);
        close(slave_);
    }
    // Collects up to n bytes or stops at the deadline, whichever comes first, so a silent line
    // returns fewer bytes and callers compare the result rather than assume n. Polling in 20 ms
    // slices keeps checking the deadline while nothing arrives. Each read asks only for what is
    // still missing, so with n=3 and 5 bytes waiting it takes 3 and leaves 2 for the next call.
    Bytes Read(size_t n, std::chrono::milliseconds within = 3000ms) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + within;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            uint8_t chunk[256];
            const ssize_t r = read(master_, chunk, std::min(sizeof chunk, n - got.size()));
            if (r > 0)
                got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }
    // On a short write ASSERT_EQ returns only from this helper, so the calling test goes on with
    // the failure recorded.
    void Write(const Bytes& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Every test gets a fresh link and frame created by class id. TearDown releases both before the
// base tear-down so that no interface outlives it.
class LinkComponent : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
        frame = ComPtr<IFrame>::Create(CLSID_Frame);
    }
    void TearDown() override {
        link.Release();
        frame.Release();
        ComponentTest::TearDown();
    }
    // InitFrame(150) resets the request, then the function code goes in and each data byte follows
    // as its own VT_UI1 variant.
    void Request(UINT function, const Bytes& data) {
        frame->InitFrame(150);
        frame->put_unFunction(function);
        for (uint8_t b : data)
            frame->PutData(_variant_t::Of(VT_UI1, b));
    }
    // GetFrameBuf returns the serialised frame as a SAFEARRAY inside a variant, together with its
    // length. Only the first length bytes of the array are copied.
    Bytes FrameBytes() {
        VARIANT v;
        INT length = 0;
        frame->GetFrameBuf(&v, &length);
        const auto* p = static_cast<const uint8_t*>(v.parray->pvData);
        return Bytes(p, p + length);
    }

    ComPtr<IComFrame> link;
    ComPtr<IFrame> frame;
};

}  // namespace

// First checks the fixed dispatch id of every member name on both interfaces, then checks that a
// property put and a whole request work with no call through the vtable.
TEST_F(LinkComponent, EveryMemberIsReachedByName) {
    const std::vector<std::pair<const char16_t*, DISPID>> linkMembers = {
        {u"SendFrame", 1},
        {u"OpenComm", 2},
        {u"CloseComm", 3},
        {u"ReceiveFrame", 4},
        {u"SendAddr", 5},
        {u"lComPort", 6},
        {u"lBaud", 7},
        {u"lReadTotalTimeoutMultiplier", 8},
        {u"lReadTotalTimeoutConstant", 9},
        {u"SendAndReceive", 10},
        {u"lReadIntervalTimeout", 11},
        {u"bWaitSendOver", 12},
        {u"put_IPPort", 13},
        {u"GetGv520State", 14},
        {u"GetNodeAddr", 15}};
    for (const auto& [name, id] : linkMembers)
        EXPECT_EQ(IdOf(link.get(), name), id);
    const std::vector<std::pair<const char16_t*, DISPID>> frameMembers = {
        {u"unFunction", 1}, {u"lDataLen", 2}, {u"InitFrame", 3},  {u"GetFrameBuf", 4},
        {u"GetData", 5},    {u"PutData", 6},  {u"CheckFrame", 7}, {u"GetReceiveBuf", 8}};
    for (const auto& [name, id] : frameMembers)
        EXPECT_EQ(IdOf(frame.get(), name), id);

    // A put by name must reach the same property that the vtable getter reads back.
    EXPECT_EQ(
        InvokeByName(link.get(), u"lBaud", DISPATCH_PROPERTYPUT, {_variant_t::Of(VT_I4, 9600)}),
        S_OK);
    LONG baud = 0;
    link->get_lBaud(&baud);
    EXPECT_EQ(baud, 9600);

    // A request built and serialised entirely by name.
    EXPECT_EQ(
        InvokeByName(frame.get(), u"InitFrame", DISPATCH_METHOD, {_variant_t::Of(VT_I4, 150)}),
        S_OK);
    EXPECT_EQ(InvokeByName(frame.get(), u"unFunction", DISPATCH_PROPERTYPUT,
                           {_variant_t::Of(VT_I4, 0x10)}),
              S_OK);
    // A VT_UI2 value adds two data bytes, high byte first: lDataLen then reads 2 and the data are
    // 00 05.
    EXPECT_EQ(
        InvokeByName(frame.get(), u"PutData", DISPATCH_METHOD, {_variant_t::Of(VT_UI2, 0x0005)}),
        S_OK);
    _variant_t length;
    EXPECT_EQ(InvokeByName(frame.get(), u"lDataLen", DISPATCH_PROPERTYGET, {}, length.Receive()),
              S_OK);
    EXPECT_EQ(length.lVal, 2);
    VARIANT buffer;
    VariantInit(&buffer);
    INT frameLength = 0;
    // By-reference variants let GetFrameBuf write its two out values back through Invoke into
    // buffer and frameLength.
    VARIANT bufferRef, lengthRef;
    VariantSetRef(bufferRef, VT_VARIANT, &buffer);
    VariantSetRef(lengthRef, VT_INT, &frameLength);
    EXPECT_EQ(InvokeByName(frame.get(), u"GetFrameBuf", DISPATCH_METHOD, {lengthRef, bufferRef}),
              S_OK);
    // Five bytes: function 0x10, data length 2, the data 00 05, then the checksum byte.
    ASSERT_EQ(frameLength, 5);
    const auto* p = static_cast<const uint8_t*>(buffer.parray->pvData);
    EXPECT_EQ(Bytes(p, p + 5), (Bytes{0x10, 0x02, 0x00, 0x05, 0x55}));
}

// Each refused call must return its own HRESULT and leave a thread error whose text and class
// ProgId the loop takes and checks.
TEST_F(LinkComponent, FailuresCarryTheirMessageAndTheClassProgId) {
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT hr;
        const char* text;
    };
    // Preset to true so that a refused ReceiveFrame which still wrote the result would show in the
    // check after the loop.
    VARIANT_BOOL received = VARIANT_TRUE;
    const std::vector<Case> cases = {
        {"address before open", [&] { return link->SendAddr(5); }, HRESULT(0x8004025D),
         "无效串口或串口未打开。"},
        {"frame before open", [&] { return link->SendFrame(frame.get()); }, HRESULT(0x8004025D),
         "无效串口或串口未打开。"},
        {"receive before open", [&] { return link->ReceiveFrame(frame.get(), &received); },
         HRESULT(0x8004025D), "无效串口或串口未打开。"},
        {"missing device",
         [&] {
             // The variable points port 9 at a path that does not exist, so OpenComm fails at the
             // device open. It stays set until after the loop.
             setenv("VKTM_COM9", "/nonexistent/tty", 1);
             link->put_lComPort(9);
             return link->OpenComm();
         },
         HRESULT(0x80040258), "无法打开串口。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.hr) << c.what;
        // Take removes the stored error, so each case sees only the error of its own call.
        const ThreadError e = ThreadError::Take();
        EXPECT_EQ(e.description, c.text) << c.what;
        EXPECT_EQ(e.source, "Trelkon.ComFrame.1") << c.what;
    }
    unsetenv("VKTM_COM9");
    EXPECT_EQ(received, VARIANT_TRUE);  // a refused receive leaves the result alone

    // The component error raised through the smart pointer carries the same text.
    try {
        // The call goes through the smart pointer, which raises a failed HRESULT as a _com_error.
        // The link has still not been opened here.
        link.Call(&IComFrame::SendAddr, 1u);
        FAIL() << "no error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), HRESULT(0x8004025D));
        EXPECT_EQ(e.Description(), "无效串口或串口未打开。");
    }
}

// A rate the port rejects fails OpenComm with its own error, yet the device stays open: the
// address byte sent afterwards still reaches the pty.
TEST_F(LinkComponent, RefusedSettingsReport604AndKeepThePortOpen) {
    PtyPort pty;
    link->put_lComPort(PtyPort::kPort);
    link->put_lBaud(12345);  // no such rate
    EXPECT_EQ(link->OpenComm(), HRESULT(0x8004025C));
    EXPECT_EQ(ThreadError::Take().description, "设置串口参数失败。");
    EXPECT_EQ(link->SendAddr(1), S_OK);  // still open
    EXPECT_EQ(pty.Read(1), Bytes{0x01});
}

// A map file line that is not "N=DEVICE" stops the open and is named, whatever port it meant.
TEST_F(LinkComponent, BadSerialMapLineIsNamedWhenThePortOpens) {
    PtyPort pty;
    // mkstemp creates a unique empty file that serves as the map; each case rewrites it.
    char name[] = "/tmp/serialmapXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("VKTM_SERIAL_MAP", name, 1);
    link->put_lComPort(PtyPort::kPort);
    // Each failing case expects the base message, then the map path, the line number and the
    // offending line with its trailing comment cut off. The last case shows that blank lines,
    // comment lines, spaces around '=' and trailing comments are accepted. It maps no port 9, and
    // the open still succeeds with VKTM_COM9 set by the pty.
    const struct {
        const char* text;
        HRESULT hr;
        std::string description;
    } cases[] = {
        {"# bench\n3 /dev/ttyUSB1 # no sign\n", HRESULT(0x80040258),
         "无法打开串口。\r\nVKTM_SERIAL_MAP " + std::string(name) +
             " line 2 is not N=DEVICE: 3 /dev/ttyUSB1"},
        {"2=/dev/ttyUSB0\nx=/dev/ttyUSB1\n", HRESULT(0x80040258),
         "无法打开串口。\r\nVKTM_SERIAL_MAP " + std::string(name) +
             " line 2 is not N=DEVICE: x=/dev/ttyUSB1"},
        {"\n4=\n", HRESULT(0x80040258),
         "无法打开串口。\r\nVKTM_SERIAL_MAP " + std::string(name) + " line 2 is not N=DEVICE: 4="},
        {"# bench\n\n 2 = /dev/ttyUSB0 # adapter\n", S_OK, ""},
    };
    for (const auto& c : cases) {
        { std::ofstream(name, std::ios::trunc) << c.text; }
        EXPECT_EQ(link->OpenComm(), c.hr) << c.text;
        if (FAILED(c.hr)) {
            EXPECT_EQ(ThreadError::Take().description, c.description);
        }
        // Closing after every case, the successful one included, means each OpenComm starts from a
        // closed link.
        link->CloseComm();
    }
    unsetenv("VKTM_SERIAL_MAP");
    unlink(name);
}

// Opens the pty link, then checks one reply-reading rule per case of a SendAndReceive exchange.
TEST_F(LinkComponent, SerialExchangeOverAPseudoTerminal) {
    PtyPort pty;
    link->put_lComPort(PtyPort::kPort);
    ASSERT_EQ(link->OpenComm(), S_OK);
    link->put_lReadTotalTimeoutConstant(3000);
    link->put_lReadTotalTimeoutMultiplier(2);

    // Selecting a terminal: the address byte alone, then its state frame.
    EXPECT_EQ(link->SendAddr(0x1FF), S_OK);
    EXPECT_EQ(pty.Read(1), Bytes{0xFF});
    pty.Write(WithChecksum({0x61, 0x03, 0xFF, 0x00, 0x00}));
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(link->ReceiveFrame(frame.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);

    struct Case {
        const char* what;
        std::vector<Bytes> replies;
        VARIANT_BOOL expected;
    };
    // The length bytes claim 60 and 61 data bytes, each followed by that many 0x5A. The cases show
    // that 60 data bytes are accepted and 61 are not, that one reply with another function code is
    // skipped but two are not, and that a wrong checksum fails. SendAndReceive returns S_OK in
    // every case and only ok differs.
    Bytes sixty(62, 0x5A), sixtyOne(63, 0x5A);
    sixty[0] = 0x62, sixty[1] = 60;
    sixtyOne[0] = 0x62, sixtyOne[1] = 61;
    const std::vector<Case> cases = {
        {"right code", {WithChecksum({0x62, 0x02, 0x12, 0x34})}, VARIANT_TRUE},
        {"foreign code, then the right one",
         {WithChecksum({0x61, 0x01, 0x00}), WithChecksum({0x62, 0x02, 0x12, 0x34})},
         VARIANT_TRUE},
        {"two foreign codes",
         {WithChecksum({0x61, 0x01, 0x00}), WithChecksum({0x63, 0x01, 0x00})},
         VARIANT_FALSE},
        {"60 data bytes", {WithChecksum(sixty)}, VARIANT_TRUE},
        {"61 data bytes", {WithChecksum(sixtyOne)}, VARIANT_FALSE},
        {"bad checksum", {{0x62, 0x02, 0x12, 0x34, 0x00}}, VARIANT_FALSE},
    };
    for (const auto& c : cases) {
        Request(0x62, {});
        // The terminal runs on its own thread because SendAndReceive blocks until a reply or its
        // time-out. It reads the 3 request bytes first, so replies are written only after the
        // request is out.
        auto terminal = std::async(std::launch::async, [&] {
            const Bytes request = pty.Read(3);
            for (const auto& reply : c.replies)
                pty.Write(reply);
            return request;
        });
        // Reset to true each round, so a false can only come from this call.
        ok = VARIANT_TRUE;
        EXPECT_EQ(link->SendAndReceive(frame.get(), &ok), S_OK) << c.what;
        EXPECT_EQ(ok, c.expected) << c.what;
        // A request with no data is the function, a zero length and the checksum over those two.
        EXPECT_EQ(terminal.get(),
                  (Bytes{0x62, 0x00, trelkon::FrameChecksum(Bytes{0x62, 0x00}.data(), 2)}))
            << c.what;
        // Drains what the link left unread, such as the second reply after a failed first one, so
        // the next case starts on a quiet line.
        pty.Read(100, 100ms);  // what the link left unread
    }
}

// Round one: 150 ms plus multiplier 2 with no reply ends with ok false. Round two: a 5000 ms
// constant and a reply 600 ms late ends with ok true.
TEST_F(LinkComponent, SerialReadGivesUpAtItsTimeOutAndTakesALateReplyWithinIt) {
    PtyPort pty;
    link->put_lComPort(PtyPort::kPort);
    ASSERT_EQ(link->OpenComm(), S_OK);
    link->put_lReadTotalTimeoutMultiplier(2);
    for (auto [timeout, expected] :
         {std::pair{LONG(150), VARIANT_FALSE}, std::pair{LONG(5000), VARIANT_TRUE}}) {
        link->put_lReadTotalTimeoutConstant(timeout);
        Request(0x66, {});
        // A terminal that never answers the short read (it must give up by itself; the
        // figure is in bench/link_bench.cpp) and answers the long one late.
        auto terminal = std::async(std::launch::async, [&, expected = expected] {
            pty.Read(3);
            if (expected == VARIANT_FALSE)
                return;
            std::this_thread::sleep_for(600ms);
            pty.Write(WithChecksum({0x66, 0x06, 0x09, 0x12, 0x31, 0x23, 0x59, 0x59}));
        });
        VARIANT_BOOL ok = VARIANT_TRUE;
        link->SendAndReceive(frame.get(), &ok);
        // Waiting for the terminal before the checks means its late write has finished before the
        // next round drains the line.
        terminal.get();
        EXPECT_EQ(ok, expected) << timeout;
        pty.Read(100, 100ms);
    }
}

// Many frames at space parity, then an address byte: only the last frame can still be on its
// way, so selecting a terminal does not wait for the whole download so far.
TEST_F(LinkComponent, AddressByteAfterManyFramesWaitsOnlyForTheLastOne) {
    PtyPort pty;
    link->put_lComPort(PtyPort::kPort);
    ASSERT_EQ(link->OpenComm(), S_OK);
    // With function 0x3A and 60 data bytes each frame is 63 bytes on the wire: function, length,
    // data, checksum. Every frame is read off the master as it goes, so the pty buffer never
    // fills.
    Request(0x3A, Bytes(60, 0x55));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(link->SendFrame(frame.get()), S_OK);
        ASSERT_EQ(pty.Read(63).size(), 63u);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(link->SendAddr(1), S_OK);
    // All 100 frames are 3.6 s of wire, the last one 36 ms: bench/link_bench.cpp has the figure.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);
    EXPECT_EQ(pty.Read(1), Bytes{0x01});
}

// In converter mode lComPort carries an IPv4 address as a host-order number and IPPort carries the
// TCP port. Two address bytes cost a single PPR3, and the following frame adds a PPR4.
TEST_F(LinkComponent, ConverterModeSelectsParityOnlyWhenItChanges) {
    FakeConverter converter;
    in_addr address{};
    inet_pton(AF_INET, converter.address().c_str(), &address);
    const auto packed = static_cast<LONG>(ntohl(address.s_addr));
    link->put_IPPort(converter.tcp_port());
    link->put_lComPort(packed);
    LONG port = 0;
    link->get_lComPort(&port);
    EXPECT_EQ(port, packed);
    ASSERT_EQ(link->OpenComm(), S_OK);
    // The fake converter accepts the connection that OpenComm started; GetGv520State reads 1 while
    // that connection stands.
    ASSERT_TRUE(converter.Accept());
    VARIANT_BOOL up = 0;
    link->GetGv520State(&up);
    EXPECT_EQ(up, 1);

    link->put_lReadTotalTimeoutConstant(3000);
    EXPECT_EQ(link->SendAddr(5), S_OK);
    EXPECT_EQ(link->SendAddr(5), S_OK);
    EXPECT_EQ(converter.Receive(2), (Bytes{0x05, 0x05}));
    Request(0x01, {});
    auto terminal = std::async(std::launch::async, [&] {
        const Bytes request = converter.Receive(3);
        converter.Send(WithChecksum({0x01, 0x01, 0x07}));
        return request;
    });
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(link->SendAndReceive(frame.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(terminal.get(), (Bytes{0x01, 0x00, 0xEA}));
    EXPECT_EQ(converter.commands(), (std::vector<std::string>{"PPR3", "PPR4"}));

    // The converter's answer byte 0xFE comes back from GetNodeAddr as -2, so the byte is read as
    // signed.
    converter.answer = 0xFE;
    LONG node = 0;
    EXPECT_EQ(link->GetNodeAddr(&node), S_OK);
    EXPECT_EQ(node, -2);

    // (the node-address query above sent one PPR3 of its own)
    // An unanswered parity command: the address is a soft failure, the frame error 602; the
    // parity state stays, so only a change of parity meets the silent converter.
    converter.silent = true;
    // From here the command list grows by: the unanswered PPR3 of this address, which returns
    // S_FALSE and drops the state to 0; the same PPR3 again, now answered; and the unanswered PPR4
    // before the frame, which fails SendFrame with a hard error.
    EXPECT_EQ(link->SendAddr(5), S_FALSE);
    link->GetGv520State(&up);
    EXPECT_EQ(up, 0);
    converter.silent = false;
    EXPECT_EQ(link->SendAddr(5), S_OK);
    converter.silent = true;
    EXPECT_EQ(link->SendFrame(frame.get()), HRESULT(0x8004025A));
    EXPECT_EQ(ThreadError::Take().description, "发送帧错误，无效串口或串口未打开。");
    EXPECT_EQ(converter.commands(),
              (std::vector<std::string>{"PPR3", "PPR4", "PPR3", "PPR3", "PPR3", "PPR4"}));
    EXPECT_EQ(link->CloseComm(), S_OK);
}

// The converter may have switched its parity without its answer arriving: the address byte
// still goes, and the missing answer is the soft failure.
TEST_F(LinkComponent, ConverterAddressByteGoesEvenWhenTheParityCommandIsUnanswered) {
    // Only one command, the unanswered PPR3, goes out, and the low byte 0xA7 of 0x1A7 is still
    // written to the data channel.
    FakeConverter converter;
    in_addr address{};
    inet_pton(AF_INET, converter.address().c_str(), &address);
    link->put_IPPort(converter.tcp_port());
    link->put_lComPort(static_cast<LONG>(ntohl(address.s_addr)));
    ASSERT_EQ(link->OpenComm(), S_OK);
    ASSERT_TRUE(converter.Accept());
    converter.silent = true;
    EXPECT_EQ(link->SendAddr(0x1A7), S_FALSE);
    EXPECT_EQ(converter.Receive(1), (Bytes{0xA7}));
    VARIANT_BOOL up = 1;
    link->GetGv520State(&up);
    EXPECT_EQ(up, 0);
    EXPECT_EQ(converter.commands(), (std::vector<std::string>{"PPR3"}));
    EXPECT_EQ(link->CloseComm(), S_OK);
}

TEST_F(LinkComponent, ConverterThatRefusesTheConnectionReports606) {
    FakeConverter converter;
    uint16_t port = 0;
    // The fake converter reserves a port with no listener, so the connect is refused. holder stays
    // open until the end so that nothing else can take the port.
    const int holder = converter.BoundPortWithoutListener(&port);
    in_addr address{};
    inet_pton(AF_INET, converter.address().c_str(), &address);
    link->put_IPPort(port);
    link->put_lComPort(static_cast<LONG>(ntohl(address.s_addr)));
    const auto start = std::chrono::steady_clock::now();
    // The refusal must fail OpenComm quickly, within 6 s, with the connection error text and the
    // class ProgId.
    EXPECT_EQ(link->OpenComm(), HRESULT(0x8004025E));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    const ThreadError e = ThreadError::Take();
    EXPECT_EQ(e.description, "连接IP地址出错！");
    EXPECT_EQ(e.source, "Trelkon.ComFrame.1");
    close(holder);
}

// One link object, opened on the converter and then on a port number, and back: each open
// goes where lComPort names at that time (the window switches modes on the same object).
TEST_F(LinkComponent, EachOpenTakesTheLinkThePortValueNamesNow) {
    PtyPort pty;
    FakeConverter converter;
    in_addr address{};
    inet_pton(AF_INET, converter.address().c_str(), &address);
    link->put_IPPort(converter.tcp_port());
    // Two rounds, each converter first and pty second, show that every OpenComm follows the
    // lComPort value it finds at that moment. CloseComm in between leaves no trace of the earlier
    // mode.
    for (int round = 0; round < 2; ++round) {
        link->put_lComPort(static_cast<LONG>(ntohl(address.s_addr)));
        ASSERT_EQ(link->OpenComm(), S_OK) << round;
        ASSERT_TRUE(converter.Accept()) << round;
        EXPECT_EQ(link->SendAddr(5), S_OK) << round;
        EXPECT_EQ(converter.Receive(1), Bytes{0x05}) << round;
        EXPECT_EQ(link->CloseComm(), S_OK);

        link->put_lComPort(PtyPort::kPort);
        ASSERT_EQ(link->OpenComm(), S_OK) << round;
        EXPECT_EQ(link->SendAddr(6), S_OK) << round;
        EXPECT_EQ(pty.Read(1), Bytes{0x06}) << round;
        VARIANT_BOOL up = 1;
        link->GetGv520State(&up);
        EXPECT_EQ(up, 0) << round;  // no converter behind a serial port
        EXPECT_EQ(link->CloseComm(), S_OK);
    }
}

TEST_F(LinkComponent, PortValuesBelowTheAddressRangeStaySerial) {
    // 16777215 is 2^24−1. The link takes it as a serial port number: the converter state reads 0
    // and OpenComm looks up VKTM_COM16777215.
    link->put_lComPort(16777215);
    VARIANT_BOOL up = 1;
    link->GetGv520State(&up);
    EXPECT_EQ(up, 0);
    setenv("VKTM_COM16777215", "/nonexistent/tty", 1);
    EXPECT_EQ(link->OpenComm(), HRESULT(0x80040258));  // a serial port number, not an address
    unsetenv("VKTM_COM16777215");
    // Takes the error the failed open left, so that no later test reads it.
    ThreadError::Take();
}
