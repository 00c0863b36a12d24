// The clock line as the terminal's raw reply makes it: a date, or the values as sent with a
// note when they form no date.
#include <stdlib.h>

#include "presenter_fixture.h"
#include "runtime/datetime.h"
#include "scripted_pty.h"
#include "sim/frame.h"
#include "test_locale.h"

namespace {

using vktm::sim::EncodeFrame;

using ClockText = PresenterTest;

TEST_F(ClockText, ShowsTheDateOrTheRawValuesOfAnInvalidClock) {
    const testsupport::TestLocale locale;
    struct Case {
        const char* name;
        std::vector<uint8_t> clock;  // year, month, day, hour, minute, second as sent
        std::string line;
    };
    const std::vector<Case> cases = {
        {"2035 stays in this century",
         {0x35, 0x06, 0x01, 0x12, 0x30, 0x45},
         "设备日期时间：2035-06-01 12:30:45"},
        {"2099", {0x99, 0x12, 0x31, 0x23, 0x59, 0x59}, "设备日期时间：2099-12-31 23:59:59"},
        {"month 13, day 40, hour 25",
         {0x35, 0x13, 0x40, 0x25, 0x61, 0x61},
         "设备日期时间无效：35 13 40 25 61 61"},
        {"all zero", {0, 0, 0, 0, 0, 0}, "设备日期时间无效：00 00 00 00 00 00"},
        {"not BCD", {0x1A, 0x02, 0x03, 0x04, 0x05, 0xFF}, "设备日期时间无效：1A 02 03 04 05 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPty terminal(
            {{true, EncodeFrame({0x61, {5, 0, 0}})}, {false, EncodeFrame({0x66, c.clock})}});
        setenv("VKTM_COM1", terminal.SlavePath().c_str(), 1);
        log_.lines.clear();
        EXPECT_EQ(page_->RunLinked([&] { return page_->QueryState(5); }), 1);
        EXPECT_EQ(page_->RunLinked([&] { return page_->QueryDateTime(); }), 1);
        terminal.Finish();
        unsetenv("VKTM_COM1");
        ASSERT_EQ(log_.lines.size(), 2u);
        EXPECT_EQ(log_.lines[1], c.line);
    }
}

}  // namespace
