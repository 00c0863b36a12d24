// The line as the adapters people own make it look: a two-wire adapter that hears the
// console's own bytes, terminals that listen at one rate only, and noise on the line.
#include <gtest/gtest.h>

#include "pty_client.h"
#include "sim/pty_endpoint.h"
#include "sim_fixture.h"

using namespace simtest;

namespace {

// Chooses the endpoint that Reached builds; only that endpoint is created, and the other endpoint
// pointer stays null.
enum class Via { Pty, Converter };

// A line reached through one endpoint, with the console's side connected.
struct Reached {
    // The line is built in the member initialiser so the endpoint can be given it, and the client
    // is connected only after the endpoint exists. Members are destroyed in reverse order of
    // declaration, so the client goes before the endpoint and the endpoint before the line.
    Reached(Via via, LineConfig config) : line(std::make_shared<Line>(config)) {
        if (via == Via::Pty) {
            pty = std::make_unique<PtyEndpoint>(line);
            client = std::make_unique<PtyClient>(pty->SlavePath());
        } else {
            converter = ConverterEndpoint::OnFreeLoopback(line);
            client = std::make_unique<ConverterClient>(converter->Ip(), converter->TcpPort());
        }
    }
    std::shared_ptr<Line> line;
    std::unique_ptr<PtyEndpoint> pty;
    std::unique_ptr<ConverterEndpoint> converter;
    // Held as the LineClient base so that each test drives a pty and a converter the same way.
    std::unique_ptr<LineClient> client;
};

// The longest any single Read in this file waits for its bytes.
const milliseconds kWait(3000);
const Bytes kSetTask = EncodeFrame({0x74, {0x00, 0x00, 0x00, 0xFF}});

// The encoded answer to a state poll: address, error code, then the function of the last request.
// The defaults of zero are what a terminal reports before any request, as in SimCommand's first
// poll.
Bytes StateBytes(uint8_t address, uint8_t error = 0, uint8_t request = 0) {
    return EncodeFrame({0x61, {address, error, request}});
}

// `bytes` as they arrive in full, then nothing more.
::testing::AssertionResult Arrives(LineClient& c, const Bytes& bytes) {
    // Reads exactly as many bytes as expected, then requires 200 ms of silence, so trailing extra
    // bytes fail here instead of spilling into the next check.
    const Bytes got = c.Read(bytes.size(), kWait);
    if (got != bytes) {
        return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(got);
    }
    if (!c.Silent(milliseconds(200))) {
        return ::testing::AssertionFailure() << "more bytes followed";
    }
    return ::testing::AssertionSuccess();
}

// `head`, then `answer` as framing noise: each byte as FF 00 and a garbled byte (never the
// answer's own), then nothing more.
::testing::AssertionResult ArrivesAsNoise(LineClient& c, const Bytes& head, const Bytes& answer) {
    // Each answer byte is expected as a three-byte triple. For example, a one-byte head and a
    // two-byte answer mean reading 1 + 3 × 2 = 7 bytes.
    const Bytes got = c.Read(head.size() + 3 * answer.size(), kWait);
    const auto bad = [&] {
        return ::testing::AssertionFailure() << "got " << ::testing::PrintToString(got);
    };
    // A short read or a changed head fails before the triples are examined, so `mark` never reads
    // past the end of `got`.
    if (got.size() != head.size() + 3 * answer.size() ||
        !std::equal(head.begin(), head.end(), got.begin()))
        return bad();
    for (size_t i = 0; i < answer.size(); ++i) {
        // `mark` points at the i-th triple. Its third byte must differ from the answer byte, so a
        // byte that came through unchanged counts as a failure.
        const uint8_t* mark = got.data() + head.size() + 3 * i;
        if (mark[0] != 0xFF || mark[1] != 0x00 || mark[2] == answer[i])
            return bad();
    }
    if (!c.Silent(milliseconds(200)))
        return ::testing::AssertionFailure() << "more bytes followed";
    return ::testing::AssertionSuccess();
}

// `baud` is copied into LineConfig::baud. The cases use 0 and 19200, the latter in the "Paced"
// variants.
struct EchoCase {
    const char* name;
    Via via;
    int baud;
};

// gtest prints a parameter through this PrintTo overload, so failure messages show only the case
// name.
void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

// Each endpoint is run both with and without a baud setting.
const EchoCase kEchoCases[] = {
    {"Pty", Via::Pty, 0},
    {"PtyPaced", Via::Pty, 19200},
    {"Converter", Via::Converter, 0},
    {"ConverterPaced", Via::Converter, 19200},
};

class SimEcho : public ::testing::TestWithParam<EchoCase> {};

}  // namespace

// Echo is on, so the line sends back every byte the console writes, ahead of any answer.
TEST_P(SimEcho, BytesSentComeBackFirstAndTheAnswerFollows) {
    LineConfig config;
    config.addresses = {1, 2};
    config.baud = GetParam().baud;
    config.echo = true;
    Reached sim(GetParam().via, config);
    LineClient& c = *sim.client;

    ASSERT_TRUE(c.SendAddress(2));
    // The address byte comes back first, followed by terminal 2's state answer.
    EXPECT_TRUE(Arrives(c, Concat({0x02}, StateBytes(2))));
    ASSERT_TRUE(c.SendFrameBytes(kSetTask));
    // The whole request frame is echoed before the empty 0x74 acknowledgement.
    EXPECT_TRUE(Arrives(c, Concat(kSetTask, EncodeFrame({0x74, {}}))));
    EXPECT_EQ(sim.line->Snapshot(2).taskNumber, 0xFFu) << "the request was carried out";
    // Only the addressed terminal takes the task; terminal 1 is left without one.
    EXPECT_FALSE(sim.line->Snapshot(1).taskNumber);

    // 9 is not among the configured addresses, so only the echo can come back.
    ASSERT_TRUE(c.SendAddress(9));
    EXPECT_TRUE(Arrives(c, {0x09})) << "the echo comes with nobody there to answer";
}

// The name lambda turns each case name into the test name; gtest requires these to be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Endpoints, SimEcho, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Late fault with argument 400 holds back terminal 1's state answer, so the next address byte is
// sent while that answer is still pending.
TEST(SimEchoOrder, AnEchoDoesNotWaitBehindAnAnswerStillDue) {
    LineConfig config;
    config.addresses = {1, 2};
    config.echo = true;
    Reached sim(Via::Converter, config);
    sim.line->AddFault(1, Rule(kStatePoll, FaultKind::Late, 1, 400));
    LineClient& c = *sim.client;
    ASSERT_TRUE(c.SendAddress(1));
    // Only the echo arrives at once; the delayed answer has not yet been sent.
    EXPECT_EQ(c.Read(1, kWait), Bytes{0x01});
    ASSERT_TRUE(c.SendAddress(2));
    // The echo of 02 and terminal 2's answer both come ahead of terminal 1's delayed answer.
    EXPECT_TRUE(Arrives(c, Concat(Concat({0x02}, StateBytes(2)), StateBytes(1))));
}

namespace {

// Flips the lowest bit of the byte at `at`; at() throws if the index lies outside the frame. For
// example, Altered({0x01}, 0) gives {0x00}.
Bytes Altered(Bytes bytes, size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

struct AlteredCase {
    const char* name;
    Via via;
    FaultRule rule;
    Bytes addressEcho;  // the echo of address byte 1
    Bytes frameEcho;    // the echo of kSetTask
};

void PrintTo(const AlteredCase& c, std::ostream* os) {
    *os << c.name;
}

// AddressByte turns the first address echo from 01 into 00. ThirdFrameByte passes 2 as the
// argument and alters index 2 of the frame echo. AnyAfterOneSkipped leaves the address echo clean
// and alters byte 0 of the frame echo. OtherCommand targets 0x62, which this test never sends, so
// both echoes stay clean.
const AlteredCase kAlteredCases[] = {
    {"AddressByte", Via::Converter, Rule(kStatePoll, FaultKind::EchoAltered), {0x00}, kSetTask},
    {"ThirdFrameByte",
     Via::Pty,
     Rule(0x74, FaultKind::EchoAltered, 1, 2),
     {0x01},
     Altered(kSetTask, 2)},
    {"AnyAfterOneSkipped",
     Via::Converter,
     FaultRule{kAnyCommand, Fault{FaultKind::EchoAltered, std::nullopt}, 1, 1},
     {0x01},
     Altered(kSetTask, 0)},
    {"OtherCommand", Via::Pty, Rule(0x62, FaultKind::EchoAltered), {0x01}, kSetTask},
};

class SimAlteredEcho : public ::testing::TestWithParam<AlteredCase> {};

}  // namespace

TEST_P(SimAlteredEcho, ChangesOneEchoedByteOnceAndLeavesTheAnswers) {
    const AlteredCase& k = GetParam();
    LineConfig config;
    config.echo = true;
    Reached sim(k.via, config);
    sim.line->AddFault(1, k.rule);
    LineClient& c = *sim.client;

    ASSERT_TRUE(c.SendAddress(1));
    EXPECT_TRUE(Arrives(c, Concat(k.addressEcho, StateBytes(1))));
    ASSERT_TRUE(c.SendFrameBytes(kSetTask));
    EXPECT_TRUE(Arrives(c, Concat(k.frameEcho, EncodeFrame({0x74, {}}))));
    // The altered echo does not stop the terminal from carrying out the request.
    EXPECT_EQ(sim.line->Snapshot(1).taskNumber, 0xFFu);

    // Used up: the next echoes are clean.
    ASSERT_TRUE(c.SendAddress(1));
    // The second state answer names 0x74 as the last request.
    EXPECT_TRUE(Arrives(c, Concat({0x01}, StateBytes(1, 0, 0x74))));
    ASSERT_TRUE(c.SendFrameBytes(kSetTask));
    EXPECT_TRUE(Arrives(c, Concat(kSetTask, EncodeFrame({0x74, {}}))));
}

INSTANTIATE_TEST_SUITE_P(Rules, SimAlteredEcho, ::testing::ValuesIn(kAlteredCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct RateCase {
    const char* name;
    bool echo;
    bool noiseOffRate;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

// All four combinations of echo on or off with silence or noise off the terminal's rate.
const RateCase kRateCases[] = {
    {"Silent", false, false},
    {"SilentWithEcho", true, false},
    {"Noise", false, true},
    {"NoiseWithEcho", true, true},
};

class SimOneRate : public ::testing::TestWithParam<RateCase> {};

}  // namespace

// The terminals hear only 9600. The pty client switches the console side's speed between 9600 and
// 19200 with SetSpeed.
TEST_P(SimOneRate, TerminalsTakeInAndAnswerOnlyAtTheirRate) {
    const RateCase& k = GetParam();
    LineConfig config;
    config.echo = k.echo;
    config.onlyBaud = 9600;
    config.noiseOffRate = k.noiseOffRate;
    auto line = std::make_shared<Line>(config);
    PtyEndpoint pty(line);
    PtyClient c(pty.SlavePath());
    // With echo off, the expected echo is empty, so each Concat reduces to the answer alone.
    const auto echo = [&](const Bytes& sent) { return k.echo ? sent : Bytes{}; };
    const Bytes setTask = EncodeFrame({0x74, {0x00, 0x00, 0x00, 0x07}});

    ASSERT_TRUE(c.SetSpeed(B9600));
    ASSERT_TRUE(c.SendAddress(1));
    EXPECT_TRUE(Arrives(c, Concat(echo({0x01}), StateBytes(1))));

    // At 19200 the echo still arrives, but the terminal's answer is either missing or comes as
    // framing noise, depending on noiseOffRate.
    ASSERT_TRUE(c.SetSpeed(B19200));
    ASSERT_TRUE(c.SendAddress(1));
    if (k.noiseOffRate)
        EXPECT_TRUE(ArrivesAsNoise(c, echo({0x01}), StateBytes(1)));
    else
        EXPECT_TRUE(Arrives(c, echo({0x01})));
    // Even with noise enabled, a frame sent at the wrong rate gets no noise back, only its echo.
    ASSERT_TRUE(c.SendFrameBytes(setTask));
    EXPECT_TRUE(Arrives(c, echo(setTask))) << "a frame at the wrong rate brings no answer";
    EXPECT_FALSE(line->Snapshot(1).taskNumber) << "nor is it carried out";

    // Returning to 9600 brings full service back; task 7 is taken only on this second attempt.
    ASSERT_TRUE(c.SetSpeed(B9600));
    ASSERT_TRUE(c.SendAddress(1));
    EXPECT_TRUE(Arrives(c, Concat(echo({0x01}), StateBytes(1))));
    ASSERT_TRUE(c.SendFrameBytes(setTask));
    EXPECT_TRUE(Arrives(c, Concat(echo(setTask), EncodeFrame({0x74, {}}))));
    EXPECT_EQ(line->Snapshot(1).taskNumber, 7u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SimOneRate, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 12345 is not a rate any port supports, so constructing the endpoint throws invalid_argument.
TEST(SimOneRate, RefusesARateNoPortRunsAt) {
    LineConfig config;
    config.onlyBaud = 12345;
    EXPECT_THROW(PtyEndpoint(std::make_shared<Line>(config)), std::invalid_argument);
}

namespace {

struct NoiseCase {
    const char* name;
    bool marksErrors;  // the client reads as the console's port does (INPCK|PARMRK)
    int baud;
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

// Both a raw client and an error-marking client, each with and without a baud setting, expect the
// same FF 00 triples for noise; they differ only in whether a clean FF arrives doubled.
const NoiseCase kNoiseCases[] = {
    {"RawClient", false, 0},
    {"RawClientPaced", false, 19200},
    {"MarkingClient", true, 0},
    {"MarkingClientPaced", true, 19200},
};

class SimPtyNoise : public ::testing::TestWithParam<NoiseCase> {};

}  // namespace

TEST_P(SimPtyNoise, EachAnswerByteArrivesMarkedAsAFramingErrorAndCleanBytesStayClean) {
    const NoiseCase& k = GetParam();
    LineConfig config;
    config.baud = k.baud;
    config.echo = true;
    auto line = std::make_shared<Line>(config);
    // Presetting task 0xFF makes the 0x73 answer end in FF, which exercises the doubling of clean
    // FF bytes for a marking client.
    line->With(1, [](Terminal& t) { t.State().taskNumber = 0xFF; });
    // Each rule fires once (Rule's default `times`), on the state poll and on 0x73 respectively;
    // 0x74 has no fault.
    line->AddFault(1, Rule(kStatePoll, FaultKind::Noise));
    line->AddFault(1, Rule(0x73, FaultKind::Noise));
    PtyEndpoint pty(line);
    PtyClient c(pty.SlavePath());
    // Marking is switched on before the first exchange, so every byte read afterwards goes through
    // the same port settings.
    if (k.marksErrors) {
        ASSERT_TRUE(c.MarkErrors());
    }
    // A good FF reaches a marking client doubled.
    const auto clean = [&](const Bytes& bytes) {
        Bytes out;
        for (uint8_t b : bytes) {
            out.push_back(b);
            // Only a marking client sees a clean FF doubled; a raw client reads it as a single
            // byte.
            if (b == 0xFF && k.marksErrors) {
                out.push_back(0xFF);
            }
        }
        return out;
    };
    const Bytes getTask = EncodeFrame({0x73, {}});
    const Bytes task = EncodeFrame({0x73, {0x00, 0x00, 0x00, 0xFF}});

    ASSERT_TRUE(c.SendAddress(1));
    // The echoed address byte stays clean; only the answer turns into noise.
    EXPECT_TRUE(ArrivesAsNoise(c, {0x01}, StateBytes(1)));
    ASSERT_TRUE(c.SendFrameBytes(getTask));
    EXPECT_TRUE(ArrivesAsNoise(c, clean(getTask), task));
    ASSERT_TRUE(c.SendFrameBytes(kSetTask));
    // kSetTask ends in FF, so for a marking client this expectation holds a doubled FF.
    EXPECT_TRUE(Arrives(c, clean(Concat(kSetTask, EncodeFrame({0x74, {}})))));
    ASSERT_TRUE(c.SendFrameBytes(getTask));
    // Both noise rules are used up by now, so the same 0x73 request is answered cleanly.
    EXPECT_TRUE(Arrives(c, clean(Concat(getTask, task))));
}

INSTANTIATE_TEST_SUITE_P(Clients, SimPtyNoise, ::testing::ValuesIn(kNoiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The poll runs before the fault is added, so the Noise rule hits only the 0x62 answer.
TEST(SimConverterNoise, AnAnswerBecomesGarbageOfItsLength) {
    ConverterLine sim;
    ASSERT_TRUE(sim.client->Poll(1));
    sim.line->AddFault(1, Rule(0x62, FaultKind::Noise));
    const Bytes version = EncodeFrame({0x62, {0x03, 0x00}});
    ASSERT_TRUE(sim.client->SendFrame({0x62, {}}));
    // Reading exactly the version frame's length shows that noise keeps the length but changes the
    // content.
    const Bytes got = sim.client->Read(version.size(), kWait);
    EXPECT_EQ(got.size(), version.size());
    EXPECT_NE(got, version);
    EXPECT_TRUE(sim.client->Silent(milliseconds(200)));
    // The rule fired once, so the next 0x62 request gets the real version answer.
    EXPECT_EQ(sim.client->Exchange({0x62, {}}), (Frame{0x62, {0x03, 0x00}}));
}
