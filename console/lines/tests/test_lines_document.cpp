// The lines file edited and written back: every byte of the file but the rows changed stays,
// and an edit is refused exactly when the reader would refuse the file it makes, in its words.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "lines_document.h"

namespace {

std::string Lookup(const std::string&) {
    return "127.0.0.1";
}

LinesDocument Document(const std::string& text) {
    return LinesDocument(text, 1001, Lookup);
}

// The reader's lines of `text`: names and row numbers, which the document must keep in step.
std::vector<std::pair<std::string, int>> ReadBack(const std::string& text) {
    std::vector<std::pair<std::string, int>> read;
    for (const LineSpec& line : ReadLinesText(text, 1001, Lookup))
        read.emplace_back(line.name, line.row);
    return read;
}

const char kBom[] = "\xEF\xBB\xBF";

TEST(LinesDocument, KeepsEveryByteButTheRowsChanged) {
    const std::string plain =
        "# hall\n\neast  tcp://10.0.0.5   1-4\t# by the door\n"
        "# west wing\nwest serial:3 2,1\n\n# the end\n";
    const std::string crlf =
        std::string(kBom) + "# hall\r\neast tcp://10.0.0.5 1-4\r\n\r\nwest serial:3 2,1  # x\r\n";
    const std::string unended = "east tcp://10.0.0.5 1-4\nwest serial:3 2,1";
    struct Case {
        const char* what;
        std::string file;
        std::function<void(LinesDocument&)> edit;
        std::string want;
    };
    const Case cases[] = {
        {"none", plain, [](LinesDocument&) {}, plain},
        {"none, BOM and CRLF", crlf, [](LinesDocument&) {}, crlf},
        {"none, no line end at the end", unended, [](LinesDocument&) {}, unended},
        {"the row as it is spelled", plain,
         [](LinesDocument& d) { EXPECT_FALSE(d.Replace(0, d.Row(0))); }, plain},
        {"changed in place, its comment kept", plain,
         [](LinesDocument& d) {
             EXPECT_TRUE(d.Replace(0, {"east", "tcp://10.0.0.7", "1,2,3,9"}));
         },
         // As spelled: without a port it keeps taking the run's (vktm --tcp-port).
         "# hall\n\neast tcp://10.0.0.7 1,2,3,9\t# by the door\n"
         "# west wing\nwest serial:3 2,1\n\n# the end\n"},
        {"given its own equipment lookup values", plain,
         [](LinesDocument& d) {
             EXPECT_TRUE(d.Replace(1, {"west", "serial:3,manager=1001,equipment-port=4", "2,1"}));
             EXPECT_EQ(d.Lines()[1].manager, 1001);
             EXPECT_EQ(d.Lines()[1].equipmentPort, 4);
         },
         "# hall\n\neast  tcp://10.0.0.5   1-4\t# by the door\n"
         "# west wing\nwest serial:3,manager=1001,equipment-port=4 2,1\n\n# the end\n"},
        {"renamed, in a CRLF file", crlf,
         [](LinesDocument& d) {
             EXPECT_TRUE(d.Replace(1, {"north", "serial:3", "2,1"}));
         },
         std::string(kBom) +
             "# hall\r\neast tcp://10.0.0.5 1-4\r\n\r\nnorth serial:3 2,1  # x\r\n"},
        {"added at the end", plain,
         [](LinesDocument& d) {
             d.Add({"south", "/dev/ttyUSB0@9600", "7"});
         },
         plain + "south /dev/ttyUSB0@9600 7\n"},
        {"added with the file's CRLF", crlf,
         [](LinesDocument& d) {
             d.Add({"south", "serial:4", "1"});
         },
         crlf + "south serial:4 1\r\n"},
        {"added after a last row without a line end", unended,
         [](LinesDocument& d) {
             d.Add({"south", "serial:4", "1"});
         },
         unended + "\nsouth serial:4 1\n"},
        {"removed, the comment above it kept", plain, [](LinesDocument& d) { d.Remove(1); },
         "# hall\n\neast  tcp://10.0.0.5   1-4\t# by the door\n# west wing\n\n# the end\n"},
        {"removed, then one added and changed", plain,
         [](LinesDocument& d) {
             d.Remove(0);
             d.Add({"east", "tcp://10.0.0.5", "1-4"});
             d.Replace(d.Find("west"), {"west", "serial:3", "1"});
         },
         "# hall\n\n# west wing\nwest serial:3 1\n\n# the end\neast tcp://10.0.0.5 1-4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinesDocument document = Document(c.file);
        c.edit(document);
        EXPECT_EQ(document.Text(), c.want);
        std::vector<std::pair<std::string, int>> lines;
        for (const LineSpec& line : document.Lines())
            lines.emplace_back(line.name, line.row);
        EXPECT_EQ(lines, ReadBack(document.Text()));
    }
}

// A row the reader refuses is refused as the reader refuses it in the file it would make.
TEST(LinesDocument, RefusesWhatTheReaderRefusesInItsWords) {
    const std::string file = "# site\neast tcp://10.0.0.5 1-4\nwest serial:3 1\n";
    using Field = LinesRowError::Field;
    struct Case {
        LinesRow row;
        Field field;
        std::string message;
        bool readAsRow = true;  // false: the reader would not see one row there
    };
    const Case cases[] = {
        {{"my line", "serial:4", "1"},
         Field::Name,
         "expected NAME LINK ADDRESSES, got 'my line serial:4 1'"},
        {{"#x", "serial:4", "1"},
         Field::Name,
         "expected NAME LINK ADDRESSES, got '#x serial:4 1'",
         false},
        {{"west", "serial:4", "1"}, Field::Name, "the line name 'west' is used twice"},
        {{"south", "com4", "1"},
         Field::Link,
         "the link must be tcp://A.B.C.D[:PORT], rfc2217://HOST[:PORT][@BAUD], serial:N[@BAUD] or "
         "/dev/...[@BAUD]: 'com4'"},
        {{"south", "serial:4\nx", "1"},
         Field::Link,
         "expected NAME LINK ADDRESSES, got 'south serial:4\nx 1'",
         false},
        {{"south", "serial:4,manager=x", "1"},
         Field::Manager,
         "the manager machine number must be 0 to 2147483647: 'x'"},
        {{"south", "serial:4,echo=on,equipment-port=256", "1"},
         Field::EquipmentPort,
         "the equipment's serial port number must be 1 to 255: '256'"},
        {{"south", "serial:4", "1-300"}, Field::Addresses, "an address must be 0 to 255: '300'"},
        {{"south", "serial:4", "1,1"}, Field::Addresses, "address 1 is listed twice"},
        // The bus of east, spelled otherwise.
        {{"south", "tcp://10.0.0.5:1001", "9"},
         Field::Link,
         "the link 'tcp://10.0.0.5:1001' is listed twice: row 2 'tcp://10.0.0.5' reaches the "
         "same bus (10.0.0.5:1001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LinesDocument document = Document(file);
        try {
            document.Add(c.row);
            ADD_FAILURE() << "accepted";
        } catch (const LinesRowError& e) {
            EXPECT_EQ(e.field, c.field);
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(document.Text(), file);
        EXPECT_EQ(document.Lines().size(), 2u);
        // The reader, given the row at the end of the file, says the same.
        if (c.readAsRow) {
            try {
                ReadLinesText(file + c.row.name + " " + c.row.link + " " + c.row.addresses + "\n",
                              1001, Lookup);
                ADD_FAILURE() << "the reader accepts it";
            } catch (const LinesFileError& e) {
                EXPECT_EQ(e.what(), "row 4: " + c.message);
            }
        }
        // In place of west, the same but for west's own name.
        if (c.row.name != "west") {
            EXPECT_THROW(document.Replace(1, c.row), LinesRowError);
        }
        EXPECT_EQ(document.Text(), file);
    }
    // A row may keep its own name and bus, spelled otherwise.
    LinesDocument document = Document(file);
    EXPECT_TRUE(document.Replace(0, {"east", "tcp://10.0.0.5:1001", "1-5"}));

    // The only line cannot go: a file without one does not read.
    LinesDocument one = Document("a serial:1 1\n");
    try {
        one.Remove(0);
        ADD_FAILURE() << "removed";
    } catch (const LinesFileError& e) {
        EXPECT_STREQ(e.what(), "the lines file lists no line");
    }
    EXPECT_EQ(one.Text(), "a serial:1 1\n");
}

}  // namespace
