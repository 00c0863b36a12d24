// Address lists as the operator and the lines file write them, and as the console writes them
// back: every list the parser takes is written so that it reads back the same.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "address_list.h"

namespace {

TEST(AddressList, ReadsAndWritesBackTheSameAddresses) {
    struct Case {
        const char* text;
        std::vector<int> addresses;
        const char* written;  // runs as ranges
    };
    const std::vector<Case> cases = {
        {"1", {1}, "1"},
        {"0,255", {0, 255}, "0,255"},
        {"1-4", {1, 2, 3, 4}, "1-4"},
        {"1,2,3,7", {1, 2, 3, 7}, "1-3,7"},
        {"5-5", {5}, "5"},
        {"9,3-4,10", {9, 3, 4, 10}, "9,3-4,10"},  // the order given is kept
        {"250-255,1", {250, 251, 252, 253, 254, 255, 1}, "250-255,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseAddressList(c.text), c.addresses);
        EXPECT_EQ(AddressListText(c.addresses), c.written);
        EXPECT_EQ(ParseAddressList(AddressListText(c.addresses)), c.addresses);
    }
    EXPECT_EQ(AddressListText({}), "");
}

TEST(AddressList, RefusesWhatIsNoListOfAddressesSayingWhy) {
    struct Case {
        const char* text;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"256", "an address must be 0 to 255: '256'"},
        {"-1", "an address must be 0 to 255: ''"},
        {"1,x", "an address must be 0 to 255: 'x'"},
        {"1,2#", "an address must be 0 to 255: '2#'"},
        {"4-2", "an address range must not end before it starts: '4-2'"},
        {"1-3,2", "address 2 is listed twice"},
        {"1,", "the addresses must be numbers and ranges like 1-12,15: '1,'"},
        {"", "the addresses must be numbers and ranges like 1-12,15: ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseAddressList(c.text);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
        }
    }
}

}  // namespace
