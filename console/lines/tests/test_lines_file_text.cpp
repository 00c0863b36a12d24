// The lines written back (保存 of the site window) read as the same lines, whatever the file
// they came from spelled: defaults written out, comments and blank rows gone.
#include <gtest/gtest.h>

#include <sstream>

#include "lines_file.h"
#include "lines_file_text.h"

namespace {

std::string Lookup(const std::string&) {
    return "127.0.0.1";
}

std::vector<LineSpec> Read(const std::string& text) {
    std::istringstream in(text);
    return ReadLinesFile(in, 1001, Lookup);
}

// Every field but the row, which the written file numbers anew.
void ExpectSame(const std::vector<LineSpec>& got, const std::vector<LineSpec>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const LineSpec& g = got[i];
        const LineSpec& w = want[i];
        EXPECT_EQ(g.name, w.name);
        EXPECT_EQ(g.kind, w.kind) << w.name;
        EXPECT_EQ(g.port, w.port) << w.name;
        EXPECT_EQ(g.device, w.device) << w.name;
        EXPECT_EQ(g.ip, w.ip) << w.name;
        EXPECT_EQ(g.tcpPort, w.tcpPort) << w.name;
        EXPECT_EQ(g.baud, w.baud) << w.name;
        EXPECT_EQ(g.lineOptions, w.lineOptions) << w.name;
        EXPECT_EQ(g.manager, w.manager) << w.name;
        EXPECT_EQ(g.equipmentPort, w.equipmentPort) << w.name;
        EXPECT_EQ(g.addresses, w.addresses) << w.name;
    }
}

TEST(LinesFileText, ReadsBackAsTheSameLines) {
    struct Case {
        const char* file;
        const char* written;
    };
    const Case cases[] = {
        // First: a byte-order mark only starts a file.
        {"\xEF\xBB\xBF# site\n\nb tcp://10.0.0.6:4001,echo=on 9,8,7 # reversed\n",
         "b tcp://10.0.0.6:4001,echo=on 9,8,7\n"},
        {"a tcp://10.0.0.5 1-3,7\n", "a tcp://10.0.0.5:1001 1-3,7\n"},
        {"c serial:3 1\n", "c serial:3 1\n"},
        // A setting the row leaves out stays out: it is the run's.
        {"d serial:4@9600,rs485 0-255\n", "d serial:4@9600,rs485=on-send:0:0 0-255\n"},
        {"e /dev/ttyUSB7@115200,rts-toggle 5,6,10-11\n",
         "e /dev/ttyUSB7@115200,rts-toggle 5-6,10-11\n"},
        {"h serial:5,rts-toggle,echo=off,echo=on 1\n", "h serial:5,echo=on,rts-toggle 1\n"},
        {"f rfc2217://site-server 2\n", "f rfc2217://site-server:2217 2\n"},
        {"g rfc2217://10.1.1.1:7000@38400,echo=auto 3-4\n",
         "g rfc2217://10.1.1.1:7000@38400,echo=auto 3-4\n"},
        // The equipment lookup values after the line options, each once, as numbers.
        {"i serial:6,equipment-port=03,echo=on,manager=1001 1\n",
         "i serial:6,echo=on,manager=1001,equipment-port=3 1\n"},
        {"j tcp://10.0.0.7,manager=7,manager=0 2\n", "j tcp://10.0.0.7:1001,manager=0 2\n"},
    };
    std::string all;
    for (const Case& c : cases) {
        const std::vector<LineSpec> lines = Read(c.file);
        const std::string text = LinesFileText(lines);
        EXPECT_EQ(text, c.written) << c.file;
        ExpectSame(Read(text), lines);
        all += c.file;
    }
    // All of them in one file, in its order.
    const std::vector<LineSpec> lines = Read(all);
    ExpectSame(Read(LinesFileText(lines)), lines);
}

}  // namespace
