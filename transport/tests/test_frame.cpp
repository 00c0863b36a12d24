/*
 * Exercises the frame object that builds request frames and reads reply frames, along with the
 * checksum that ends every frame. A frame is a code byte, a length byte, the data and a checksum.
 * PutData appends each value big-endian at a cursor starting at 2, and once CheckFrame accepts a
 * reply, GetData reads values backwards from the end of the data. TestFrame exposes the wire
 * bytes, capacity and cursor, so the tests can show that neither path leaves the buffer, which
 * holds 64 bytes unless InitFrame enlarges it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "trelkon/frame_checksum.h"
#include "frame_fixture.h"
#include "runtime/comptr.h"

using Bytes = std::vector<BYTE>;

namespace {

// Wraps bytes as a one-dimensional byte SAFEARRAY; the lower bound lets a test show that the frame
// counts elements rather than using the upper bound.
_variant_t ByteArray(const Bytes& bytes, LONG lowerBound = 0) {
    _variant_t v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
    std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
    return v;
}

BYTE Checksum(const Bytes& bytes) {
    return trelkon::FrameChecksum(bytes.data(), bytes.size());
}

}  // namespace

// Fixed values: the nine ASCII digits give 0x0B, and the empty header 00 00 gives the 0xFF that a
// new frame ends with.
TEST(FrameChecksum, MatchesTheWorkedValues) {
    const char* digits = "123456789";
    EXPECT_EQ(trelkon::FrameChecksum(reinterpret_cast<const uint8_t*>(digits), 9), 0x0B);
    EXPECT_EQ(Checksum({0x00, 0x00}), 0xFF);
    EXPECT_EQ(Checksum({0x01, 0x00}), 0xEA);
    EXPECT_EQ(Checksum({0x10, 0x02, 0x00, 0x05}), 0x55);
}

TEST(Frame, NewFrameSerialisesAsEmptyHeader) {
    TestFrame frame;
    UINT function = 99;
    LONG length = 99;
    frame.get_unFunction(&function);
    frame.get_lDataLen(&length);
    EXPECT_EQ(function, 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(frame.Serialised(), (Bytes{0x00, 0x00, 0xFF}));
    EXPECT_EQ(frame.capacity(), 64);
    EXPECT_EQ(frame.cursor(), 2);
}

TEST(Frame, BuildsRequestsFieldByField) {
    struct Case {
        const char* name;
        UINT function;
        std::vector<_variant_t> values;
        Bytes wire;
    };
    _variant_t r4 = _variant_t::Of(VT_R4, 1.0f);  // IEEE 0x3F800000
    // Only the low 8 bits of the code are sent, so 0x161 goes out as 0x61. Integers go most
    // significant byte first, VT_I1 -1 becomes FF and VT_R4 is written as its raw bits. VT_BOOL,
    // VT_R8 and strings add nothing, and a byte array adds its element count whatever its lower
    // bound.
    const std::vector<Case> cases = {
        {"no data", 0x01, {}, {0x01, 0x00, 0xEA}},
        {"two bytes",
         0x10,
         {_variant_t::Of(VT_UI1, 0), _variant_t::Of(VT_UI1, 5)},
         {0x10, 0x02, 0x00, 0x05, 0x55}},
        {"code keeps low 8 bits", 0x161, {}, {0x61, 0x00, Checksum({0x61, 0x00})}},
        {"UI2 big-endian",
         0x20,
         {_variant_t::Of(VT_UI2, 0x1234)},
         {0x20, 0x02, 0x12, 0x34, Checksum({0x20, 0x02, 0x12, 0x34})}},
        {"I4 big-endian",
         0x20,
         {_variant_t::Of(VT_I4, 0x01020304)},
         {0x20, 0x04, 1, 2, 3, 4, Checksum({0x20, 0x04, 1, 2, 3, 4})}},
        {"I1 negative",
         0x20,
         {_variant_t::Of(VT_I1, -1)},
         {0x20, 0x01, 0xFF, Checksum({0x20, 0x01, 0xFF})}},
        {"R4 bit pattern",
         0x20,
         {r4},
         {0x20, 0x04, 0x3F, 0x80, 0, 0, Checksum({0x20, 0x04, 0x3F, 0x80, 0, 0})}},
        {"BOOL, R8 and BSTR append nothing",
         0x01,
         {_variant_t::Of(VT_BOOL, 1), _variant_t::Of(VT_R8, 2.5), _variant_t::Text("12")},
         {0x01, 0x00, 0xEA}},
        {"byte array with upper bound 5",
         0x30,
         {ByteArray({1, 2, 3, 4, 5, 6})},
         {0x30, 0x06, 1, 2, 3, 4, 5, 6, Checksum({0x30, 0x06, 1, 2, 3, 4, 5, 6})}},
        {"byte array with lower bound 1 is read by count",
         0x30,
         {ByteArray({7, 8}, 1)},
         {0x30, 0x02, 7, 8, Checksum({0x30, 0x02, 7, 8})}},
    };
    for (const auto& c : cases) {
        TestFrame frame;
        frame.InitFrame(150);
        frame.put_unFunction(c.function);
        for (const auto& v : c.values)
            frame.PutData(v);
        EXPECT_EQ(frame.Serialised(), c.wire) << c.name;
    }
}

// InitFrame resets to an empty header and zeroes the whole buffer, but it only reallocates upward:
// 10 and 64 keep the larger capacity, and -5 is ignored.
TEST(Frame, InitFrameGrowsButNeverShrinks) {
    TestFrame frame;
    frame.InitFrame(10);
    EXPECT_EQ(frame.capacity(), 64);
    frame.put_unFunction(7);
    frame.InitFrame(150);
    EXPECT_EQ(frame.capacity(), 150);
    EXPECT_EQ(frame.Serialised(), (Bytes{0x00, 0x00, 0xFF}));
    frame.put_unFunction(7);
    frame.PutData(_variant_t::Of(VT_UI1, 9));
    frame.InitFrame(64);
    EXPECT_EQ(frame.capacity(), 150);
    EXPECT_EQ(frame.cursor(), 2);
    VARIANT v;
    frame.GetReceiveBuf(&v);
    const auto* data = static_cast<const BYTE*>(v.parray->pvData);
    EXPECT_TRUE(std::all_of(data, data + 150, [](BYTE b) { return b == 0; }));
    frame.InitFrame(-5);
    EXPECT_EQ(frame.capacity(), 150);
}

// CheckFrame puts the cursor after the last data byte, at 2 + 3 = 5. Each GetData takes the value
// that ends at the cursor and moves the cursor back; S_FALSE means the value reached into the
// header.
TEST(Frame, ReadsReplyFieldsBackwards) {
    TestFrame frame;
    const Bytes reply = {0x61, 0x03, 0x05, 0x06, 0x07};
    Bytes wire = reply;
    wire.push_back(Checksum(reply));
    frame.Receive(wire);
    VARIANT_BOOL ok = VARIANT_FALSE;
    frame.CheckFrame(&ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(frame.cursor(), 5);

    _variant_t v;
    v.vt = VT_UI1;
    for (BYTE expected : {0x07, 0x06, 0x05}) {
        EXPECT_EQ(frame.GetData(&v), S_OK);
        EXPECT_EQ(v.bVal, expected);
    }
    EXPECT_EQ(frame.GetData(&v), S_FALSE);  // the length byte
    EXPECT_EQ(v.bVal, 0x03);

    // Checking again restores the cursor to 5, so a UI2 read takes 06 07 as 0x0607.
    frame.CheckFrame(&ok);
    v.vt = VT_UI2;
    EXPECT_EQ(frame.GetData(&v), S_OK);
    EXPECT_EQ(v.uiVal, 0x0607);
    v.vt = VT_UI1;
    v.ulVal = 0xAABBCCDD;
    EXPECT_EQ(frame.GetData(&v), S_OK);
    EXPECT_EQ(v.ulVal, 0xAABBCC05u);  // only the low byte is written
    EXPECT_EQ(v.vt, VT_UI1);

    // An unsupported type leaves the cursor and zeroes the low 32 bits.
    v.vt = VT_BSTR;
    v.llVal = -1;
    EXPECT_EQ(frame.GetData(&v), S_OK);
    EXPECT_EQ(v.ulVal, 0u);
    EXPECT_EQ(frame.cursor(), 2);
    EXPECT_EQ(v.vt, VT_BSTR);
    v.vt = VT_EMPTY;
}

TEST(Frame, RefusesBadReplies) {
    TestFrame frame;
    frame.InitFrame(150);
    frame.put_unFunction(0x01);
    frame.PutData(_variant_t::Of(VT_UI2, 0x0102));
    const LONG requestCursor = frame.cursor();
    VARIANT_BOOL ok = VARIANT_TRUE;

    // The checksum 00 does not match, so the reply is refused and the cursor stays at the
    // request's 4.
    frame.Receive({0x61, 0x01, 0x05, 0x00});  // wrong checksum
    frame.CheckFrame(&ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(frame.cursor(), requestCursor);

    TestFrame small;  // 64 bytes: a length of 62 cannot fit with its checksum
    small.Receive({0x61, 62});
    small.CheckFrame(&ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

TEST(Frame, NeverLeavesItsBuffer) {
    TestFrame frame;  // 64 bytes: room for 61 data bytes and the checksum
    frame.put_unFunction(0x40);
    frame.PutData(ByteArray(Bytes(61, 0xAB)));
    LONG length = 0;
    frame.get_lDataLen(&length);
    EXPECT_EQ(length, 61);
    frame.PutData(_variant_t::Of(VT_UI1, 1));  // no room left: not appended
    // A byte array that does not fit is dropped whole rather than cut to the room left.
    frame.PutData(ByteArray(Bytes(10, 1)));
    frame.get_lDataLen(&length);
    EXPECT_EQ(length, 61);
    EXPECT_EQ(frame.Serialised().size(), 64u);

    // A length byte that does not fit: no checksum is written and the frame is refused.
    frame.Receive({0x40, 200});
    VARIANT v;
    INT frameLength = -1;
    EXPECT_TRUE(FAILED(frame.GetFrameBuf(&v, &frameLength)));
    EXPECT_EQ(frameLength, 0);

    // Reading below position 0 takes nothing.
    TestFrame reply;
    reply.Receive({0x01, 0x00, 0xEA});
    VARIANT_BOOL ok;
    reply.CheckFrame(&ok);
    ASSERT_EQ(ok, VARIANT_TRUE);
    _variant_t value;
    value.vt = VT_UI2;
    // From cursor 2, a UI2 read takes the header 01 00 as 0x0100 and leaves the cursor at 0. A
    // read that would start below 0 zeroes the value instead.
    EXPECT_EQ(reply.GetData(&value), S_FALSE);
    EXPECT_EQ(value.uiVal, 0x0100);
    value.vt = VT_UI1;
    value.bVal = 0x55;
    EXPECT_EQ(reply.GetData(&value), S_FALSE);
    EXPECT_EQ(value.ulVal, 0u);
    EXPECT_EQ(reply.cursor(), 0);
}

// All 300 bytes are appended and the cursor reaches 2 + 300 = 302, but the length byte keeps only
// 300 mod 256 = 44.
TEST(Frame, LengthWrapsModulo256InLargeBuffers) {
    TestFrame frame;
    frame.InitFrame(600);
    frame.PutData(ByteArray(Bytes(300, 1)));
    LONG length = 0;
    frame.get_lDataLen(&length);
    EXPECT_EQ(length, 300 - 256);
    EXPECT_EQ(frame.cursor(), 302);
}
