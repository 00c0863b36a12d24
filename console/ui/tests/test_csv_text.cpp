// CSV records of the window read back through a real CSV reader as the fields they were made
// from, whatever the fields hold.
#include "csv_reader.h"
#include "csv_text.h"

namespace uitest {
namespace {

struct CsvCase {
    const char* name;
    QStringList fields;
};

void PrintTo(const CsvCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvRecordTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvRecordTest, ReadsBackAsTheSameFields) {
    const QString text = CsvRecord(GetParam().fields);
    EXPECT_TRUE(text.endsWith("\r\n"));
    const auto records = ReadCsv(text.toUtf8());
    ASSERT_EQ(records.size(), 1u) << text.toStdString();
    EXPECT_EQ(Text(records[0]), Text(GetParam().fields));
}

INSTANTIATE_TEST_SUITE_P(
    Ui, CsvRecordTest,
    ::testing::Values(CsvCase{"plain", {"地址", "0x00 / 0x00", "00 00 00 05 A5 00 00 00"}},
                      CsvCase{"comma", {"a,b", "c"}}, CsvCase{"quote", {"say \"hi\"", "\"", "x"}},
                      CsvCase{"line_breaks", {"two\r\nlines", "x\ny", "cr\r"}},
                      CsvCase{"empty_and_blanks", {"", " padded ", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
