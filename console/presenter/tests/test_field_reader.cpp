// Operator fields read strictly: what is refused, with which line, and the link fields checked
// before the link opens.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "field_reader.h"
#include "link_fields.h"

namespace {

struct WholeCase {
    const char* text;
    FieldError error;
    int value;
};

// Blanks around the number are trimmed and one sign is taken; hex, decimals, inner blanks and
// full-width digits are not numbers.
TEST(ReadWholeNumber, TakesOnlyADecimalInteger) {
    const WholeCase cases[] = {
        {"0", FieldError::None, 0},
        {" 257 ", FieldError::None, 257},
        {"+3", FieldError::None, 3},
        {"-7", FieldError::None, -7},
        {"2147483647", FieldError::None, INT_MAX},
        {"-2147483648", FieldError::None, INT_MIN},
        {"", FieldError::Empty, 0},
        {" \t", FieldError::Empty, 0},
        {"xyz", FieldError::NotANumber, 0},
        {"12a", FieldError::NotANumber, 0},
        {"1 2", FieldError::NotANumber, 0},
        {"-", FieldError::NotANumber, 0},
        {"+-1", FieldError::NotANumber, 0},
        {"0x10", FieldError::NotANumber, 0},
        {"1.0", FieldError::NotANumber, 0},
        {"１２", FieldError::NotANumber, 0},  // full-width digits
        {"2147483648", FieldError::OutOfRange, INT_MAX},
        {"99999999999999999999999", FieldError::OutOfRange, INT_MAX},
        {"-2147483649", FieldError::OutOfRange, INT_MIN},
    };
    for (const auto& c : cases) {
        const WholeNumber n = ReadWholeNumber(c.text);
        EXPECT_EQ(n.error, c.error) << c.text;
        EXPECT_EQ(n.value, c.value) << c.text;
    }
}

struct AmountCase {
    const char* text;
    FieldError error;
    int64_t cents;
};

// Amounts are yuan with at most two significant decimals, turned into whole cents; every refused
// text leaves cents at 0.
TEST(ReadAmount, TakesYuanToTheCentWithinWhatATerminalHolds) {
    const AmountCase cases[] = {
        {"0", FieldError::None, 0},
        {"1.5", FieldError::None, 150},
        {"0.29", FieldError::None, 29},
        {" 12.34 ", FieldError::None, 1234},
        {"12.", FieldError::None, 1200},
        {".5", FieldError::None, 50},
        {"+3", FieldError::None, 300},
        {"-0", FieldError::None, 0},
        {"1.500", FieldError::None, 150},  // zeros beyond the cents change nothing
        {"21474836.47", FieldError::None, 2147483647},
        {"", FieldError::Empty, 0},
        {"abc", FieldError::NotANumber, 0},
        {".", FieldError::NotANumber, 0},
        {"1e3", FieldError::NotANumber, 0},
        {"0x10", FieldError::NotANumber, 0},
        {"inf", FieldError::NotANumber, 0},
        {"nan", FieldError::NotANumber, 0},
        {"1.2.3", FieldError::NotANumber, 0},
        {"1,5", FieldError::NotANumber, 0},
        {"-5", FieldError::OutOfRange, 0},
        {"-0.01", FieldError::OutOfRange, 0},
        {"21474836.48", FieldError::OutOfRange, 0},
        {"99999999999999999999", FieldError::OutOfRange, 0},
        {"1.005", FieldError::TooPrecise, 0},
        {"0.001", FieldError::TooPrecise, 0},
    };
    for (const auto& c : cases) {
        const Amount a = ReadAmount(c.text);
        EXPECT_EQ(a.error, c.error) << c.text;
        EXPECT_EQ(a.cents, c.cents) << c.text;
    }
    // Yuan converts the cents back, 29 cents to 0.29.
    EXPECT_DOUBLE_EQ(ReadAmount("0.29").Yuan(), 0.29);
}

// A reader keeps the refusal of the first unusable field; a field read later does not replace it.
TEST(FieldReader, TheFirstUnusableFieldGivesTheOneLine) {
    struct Case {
        std::function<void(FieldReader&)> read;
        const char* refusal;
    };
    const Case cases[] = {
        {[](FieldReader& f) { f.Int("任务号", "xyz", 0, INT_MAX); }, "任务号不是数字：xyz"},
        {[](FieldReader& f) { f.Int("任务号", "", 0, INT_MAX); }, "任务号未填写。"},
        {[](FieldReader& f) { f.Int("设备地址(十进制)", " 257", 0, 255, 0); },
         "设备地址(十进制)超出范围（0–255）：257"},
        {[](FieldReader& f) { f.Int("设备地址(十进制)", "", 0, 255, 0); }, ""},
        {[](FieldReader& f) { f.Int("设备地址(十进制)", "x", 0, 255, 0); },
         "设备地址(十进制)不是数字：x"},
        {[](FieldReader& f) { f.Yuan("日收入", "abc"); }, "日收入不是数字：abc"},
        {[](FieldReader& f) { f.Yuan("日收入", "-5"); }, "日收入超出范围（0–21474836.47）：-5"},
        {[](FieldReader& f) { f.Yuan("日收入", "1.005"); }, "日收入最多两位小数：1.005"},
        {[](FieldReader& f) { f.Number("读取长度", "99999999999"); }, ""},
        {[](FieldReader& f) { f.Number("读取长度", ""); }, "读取长度未填写。"},
        {[](FieldReader& f) {
             // The third field's 999 is above 255, yet the refusal stays the one from 卡底金.
             f.Int("编号", "3", 0, 255);
             f.Yuan("卡底金", "x");
             f.Int("日限制次数", "999", 0, 255);
         },
         "卡底金不是数字：x"},
    };
    for (const auto& c : cases) {
        FieldReader fields;
        c.read(fields);
        EXPECT_EQ(fields.Refusal(), c.refusal);
        // Ok holds exactly when the refusal is empty.
        EXPECT_EQ(fields.Ok(), *c.refusal == '\0');
    }
    FieldReader fields;
    EXPECT_EQ(fields.Int("设备地址(十进制)", "", 0, 255, 0), 0);
    EXPECT_EQ(fields.Number("读取长度", "99999999999"), INT_MAX);
    EXPECT_DOUBLE_EQ(fields.Yuan("日收入", "1.5"), 1.5);
    EXPECT_TRUE(fields.Ok());
}

// A stand-alone LinkSettings whose texts and modes are plain public fields, so each case changes
// just one.
class Fields : public LinkSettings {
  public:
    bool SerialMode() const override { return serial; }
    bool Rfc2217Mode() const override { return rfc2217; }
    std::string PortText() const override { return port; }
    std::string BaudText() const override { return baud; }
    std::string IpAddressText() const override { return ip; }
    std::string TcpPortText() const override { return tcpPort; }

    bool serial = true;
    bool rfc2217 = false;
    std::string port = "1", baud = "19200", ip = "127.0.0.1", tcpPort = "1001";
};

// Serial mode checks the port in 1–255 and the baud rate in 1–4000000; IP modes check the TCP port
// in 1–65535 and the address.
TEST(LinkFieldsRefusal, OnlyTheChosenLinksFieldsAndEachOnlyAsItCanBe) {
    struct Case {
        const char* name;
        std::function<void(Fields&)> change;
        const char* refusal;
    };
    const Case cases[] = {
        {"usable serial", [](Fields&) {}, ""},
        {"port 0", [](Fields& f) { f.port = "0"; }, "串口号超出范围（1–255）：0"},
        {"port 256", [](Fields& f) { f.port = "256"; }, "串口号超出范围（1–255）：256"},
        {"port text", [](Fields& f) { f.port = "COM1"; }, "串口号不是数字：COM1"},
        {"baud text", [](Fields& f) { f.baud = "fast"; }, "波特率不是数字：fast"},
        {"baud empty", [](Fields& f) { f.baud = ""; }, "波特率未填写。"},
        {"baud 0", [](Fields& f) { f.baud = "0"; }, "波特率超出范围（1–4000000）：0"},
        {"IP mode ignores the port",
         [](Fields& f) {
             f.serial = false;
             f.port = "x";
         },
         ""},
        {"TCP port 85549",
         [](Fields& f) {
             f.serial = false;
             f.tcpPort = "85549";
         },
         "端口超出范围（1–65535）：85549"},
        {"RFC 2217 TCP port 85549",
         [](Fields& f) {
             f.serial = false;
             f.rfc2217 = true;
             f.tcpPort = "85549";
         },
         "端口超出范围（1–65535）：85549"},
        {"TCP port empty",
         [](Fields& f) {
             f.serial = false;
             f.tcpPort = "";
         },
         "端口未填写。"},
        {"no converter address",
         [](Fields& f) {
             f.serial = false;
             f.ip = "0.0.0.0";
         },
         "IP地址无效：0.0.0.0"},
        {"RFC 2217 host name",
         [](Fields& f) {
             // RFC 2217 takes a host name where plain TCP wants an address.
             f.serial = false;
             f.rfc2217 = true;
             f.ip = "ser2net.local";
         },
         ""},
        {"serial mode ignores the TCP port", [](Fields& f) { f.tcpPort = "x"; }, ""},
    };
    for (const auto& c : cases) {
        Fields f;
        c.change(f);
        EXPECT_EQ(LinkFieldsRefusal(f, false), c.refusal) << c.name;
    }
    Fields overridden;
    overridden.baud = "fast";
    EXPECT_EQ(LinkFieldsRefusal(overridden, true), "");  // the line check tries its own rates
}

}  // namespace
