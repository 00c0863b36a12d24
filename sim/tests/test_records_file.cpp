// The seed-records parser: amounts at and beyond the signed 32-bit cents range.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/records_file.h"

namespace vktm::sim {
namespace {

std::string TradeLine(const std::string& amount) {
    return "trade 1 0x01 123456 9 " + amount + " 0.00 2009-03-07 14:05:09 17\n";
}

TEST(RecordsFile, AmountsWithinTheCentsRangeAreTaken) {
    for (const std::string amount : {"21474836.47", "-21474836.47", "0000000000021474836.47"}) {
        std::istringstream in(TradeLine(amount));
        EXPECT_EQ(ParseRecords(in).size(), 1u) << amount;
    }
}

TEST(RecordsFile, AmountsBeyondItAreRefusedWithoutWrapping) {
    // 184467440737095517 x 100 wraps a signed 64-bit product round to 84 cents.
    for (const std::string amount : {"21474836.48", "-21474836.48", "184467440737095517",
                                     "184467440737095517.00", "99999999999999999999"}) {
        std::istringstream in("# seed\n" + TradeLine(amount));
        try {
            ParseRecords(in);
            ADD_FAILURE() << amount << " was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "records line 2: amount out of range " + amount);
        }
    }
}

}  // namespace
}  // namespace vktm::sim
