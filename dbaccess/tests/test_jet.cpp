// The Jet 4 backend against the operation-log fixtures: password check, values, selections.
#include <gtest/gtest.h>
#include <mdbtools.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "jet_test_support.h"
#include "jet_values.h"
#include "runtime/com.h"
#include "runtime/datetime.h"

namespace {

using dbaccess::DbError;
using dbaccess::OpenJet;
using dbaccess::ResultSet;

// The password of oplog-basic.mdb and oplog-none-selected.mdb, and the one PatchedCopy expects to
// find stored in its copy.
constexpr const char* kPassword = "plinthaven";

using jettest::Fixture;

using jettest::ErrorOf;

// Reads column 0 of each row as an id. A cell that is not VT_I4 fails the test, but its lVal is
// still read.
std::vector<long> Ids(const ResultSet& r) {
    std::vector<long> ids;
    for (const auto& row : r.rows) {
        EXPECT_EQ(row[0].vt, VT_I4);
        ids.push_back(row[0].lVal);
    }
    return ids;
}

// For a cell that is not text, records the failure and returns an empty string, so that one bad
// cell does not stop the other checks.
std::string Text(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_BSTR);
    return v.vt == VT_BSTR ? Utf8FromBstr(v.bstrVal) : std::string();
}

// Sets the type tag and the 64-bit payload directly, which gives VT_I8 values such as
// Integer(VT_I8, 2) for the parameter and equality cases.
_variant_t Integer(VARTYPE vt, int64_t value) {
    _variant_t v;
    v.vt = vt;
    v.llVal = value;
    return v;
}

// A VT_NULL variant, used both as a parameter and as a cell in the equality cases.
_variant_t Null() {
    _variant_t v;
    v.vt = VT_NULL;
    return v;
}

// A copy of oplog-basic.mdb whose database password is `password`. The stored password is
// masked by XOR, so XORing the old and the new text over it swaps one for the other.
class PatchedCopy {
  public:
    // The copy's name holds the process id and the current test's name, so that other processes
    // and other tests use other files.
    explicit PatchedCopy(const std::u16string& password) {
        path_ = std::filesystem::temp_directory_path() /
                ("jet-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".mdb");
        std::filesystem::copy_file(Fixture("oplog-basic.mdb"), path_,
                                   std::filesystem::copy_options::overwrite_existing);
        // Write permission is added because copy_file keeps the fixture's permissions, and the
        // patch below must write into the copy.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        std::u16string old = u"plinthaven";
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        // Each of 20 UTF-16 units at 0x42 + 2 * i is XORed with old[i] ^ password[i], with a
        // missing unit counted as 0. For a stored u"", x is old[i] for i < 10 and 0 after, which
        // clears the old text; a 20-unit password fills every slot.
        for (std::size_t i = 0; i < 20; ++i) {
            char16_t x = (i < old.size() ? old[i] : 0) ^ (i < password.size() ? password[i] : 0);
            // With b = 0 the low 8 bits of x go into the byte at the lower offset, and with b = 1
            // the high 8 bits go into the next byte.
            for (int b = 0; b < 2; ++b) {
                // A std::fstream has one file position for reading and writing, so each byte is
                // sought before the read and again before the write.
                f.seekg(0x42 + 2 * i + b);
                char byte = 0;
                f.read(&byte, 1);
                byte = static_cast<char>(byte ^ (x >> (8 * b)));
                f.seekp(0x42 + 2 * i + b);
                f.write(&byte, 1);
            }
        }
    }
    // The copy is removed when each case's object goes out of scope, whether or not its checks
    // passed.
    ~PatchedCopy() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

TEST(JetOpen, ChecksTheFileAndItsPassword) {
    struct Case {
        std::string file;
        std::string password;
        std::optional<std::string> error;  // part of the description; nothing: opens
    };
    // The description expected whenever a password is refused.
    const std::string invalid = "不是有效的密码。";
    const std::string missing = Fixture("missing.mdb");
    // A file opens only with its own password: oplog-other-password.mdb opens with "not-the-one"
    // and refuses kPassword, and a case change, a prefix or an empty password is refused.
    // Fixture("") names the folder itself, which cannot be read as a file, and an empty path is
    // refused before any reading.
    const std::vector<Case> cases = {
        {Fixture("oplog-basic.mdb"), kPassword, std::nullopt},
        {Fixture("oplog-none-selected.mdb"), kPassword, std::nullopt},
        {Fixture("oplog-other-password.mdb"), "not-the-one", std::nullopt},
        {Fixture("oplog-other-password.mdb"), kPassword, invalid},
        {Fixture("oplog-basic.mdb"), "not-the-one", invalid},
        {Fixture("oplog-basic.mdb"), "PLINTHAVEN", invalid},
        {Fixture("oplog-basic.mdb"), "plinthave", invalid},
        {Fixture("oplog-basic.mdb"), "", invalid},
        {missing, kPassword, "cannot open the Jet file '" + missing + "': No such file"},
        {Fixture("README.md"), kPassword, "'" + Fixture("README.md") + "' is not a Jet 4"},
        {Fixture(""), kPassword, "cannot read the Jet file"},
        {"", kPassword, "no Jet file given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " / " + c.password);
        auto error = ErrorOf([&] { OpenJet(c.file, c.password); });
        // An unexpected error or an unexpected success stops the test and prints the description,
        // if there is one.
        ASSERT_EQ(error.has_value(), c.error.has_value()) << error.value_or("");
        if (!error)
            continue;
        EXPECT_NE(error->find(*c.error), std::string::npos) << *error;
        // Whatever the error, its description must not quote any of the passwords tried here.
        for (const char* secret : {kPassword, "not-the-one", "PLINTHAVEN"})
            EXPECT_EQ(error->find(secret), std::string::npos) << *error;
    }
}

// Besides its text, a refused password carries E_ACCESSDENIED in the DbError.
TEST(JetOpen, WrongPasswordIsAccessDenied) {
    try {
        OpenJet(Fixture("oplog-basic.mdb"), "wrong");
        FAIL() << "opened with a wrong password";
    } catch (const DbError& e) {
        EXPECT_EQ(e.hr, E_ACCESSDENIED);
    }
}

TEST(JetOpen, PasswordsOfOtherLengthsAndScripts) {
    struct Case {
        std::u16string stored;
        std::string given;
        bool opens;
    };
    // PatchedCopy writes each stored password into a copy: an empty one, mixed CJK and Latin text,
    // and one using all 20 units. A change of case in one letter, or one unit short, is refused.
    const std::vector<Case> cases = {
        {u"", "", true},
        {u"", kPassword, false},
        {u"口令Ab9", "口令Ab9", true},
        {u"口令Ab9", "口令ab9", false},
        {u"abcdefghijklmnopqrst", "abcdefghijklmnopqrst", true},
        {u"abcdefghijklmnopqrst", "abcdefghijklmnopqrs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        PatchedCopy copy(c.stored);
        auto error = ErrorOf([&] { OpenJet(copy.path(), c.given); });
        EXPECT_EQ(!error.has_value(), c.opens) << error.value_or("");
    }
}

TEST(JetRead, RowsAndTypesOfTheOperationLog) {
    auto db = OpenJet(Fixture("oplog-basic.mdb"), kPassword);
    // SELECT * returns every column in file order, named with the file's own spelling.
    auto r = db->Query("SELECT * FROM Table_Log", adCmdText, {});
    const std::vector<std::string> names = {"ID",   "OPERATOR", "str1",     "str2",    "str3",
                                            "str4", "str5",     "DATETIME", "ADDDATA", "RESULT"};
    EXPECT_EQ(r.names, names);

    // The expected values of one row, in column order after ID and OPERATOR. Columns that hold
    // numbers as text come back as text.
    struct Row {
        long id;
        const char* kind;
        const char* card;
        const char* amount;
        const char* balance;
        const char* count;
        SYSTEMTIME time;
        long addData;
        bool result;
    };
    // The SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and
    // milliseconds; the day of week is left 0, as the conversion ignores it. Row 5's card keeps
    // its leading blank.
    const std::vector<Row> expected = {
        {1, "充值", "123456", "20.50", "100.00", "7", {2024, 3, 0, 1, 8, 30, 0, 0}, 257, true},
        {2, "充值", "123457", "5.00", "0.00", "3", {2024, 3, 0, 1, 9, 0, 0, 0}, 257, false},
        {3, "充值", "999999", "1.00", "1.00", "1", {2024, 3, 0, 1, 9, 15, 0, 0}, 257, true},
        {4, "挂失", "123456", "3.25", "120.50", "8", {2024, 3, 0, 1, 10, 0, 0, 0}, 256, true},
        {5, "充值", " 123458", "0.10", "9.90", "12", {2024, 3, 0, 2, 17, 45, 5, 0}, 257, true},
    };
    ASSERT_EQ(r.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = r.rows[i];
        const auto& e = expected[i];
        ASSERT_EQ(row.size(), names.size());
        ASSERT_EQ(row[0].vt, VT_I4);
        EXPECT_EQ(row[0].lVal, e.id);
        // OPERATOR is the text "1" in every row.
        EXPECT_EQ(Text(row[1]), "1");
        EXPECT_EQ(Text(row[2]), e.kind);
        EXPECT_EQ(Text(row[3]), e.card);
        EXPECT_EQ(Text(row[4]), e.amount);
        EXPECT_EQ(Text(row[5]), e.balance);
        EXPECT_EQ(Text(row[6]), e.count);
        ASSERT_EQ(row[7].vt, VT_DATE);
        DATE want = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&e.time, &want));
        // A DATE counts days, so half a second is 0.5 / 86400 of a day.
        EXPECT_NEAR(row[7].date, want, 0.5 / 86400);  // the same second
        SYSTEMTIME got{};
        ASSERT_TRUE(VariantTimeToSystemTime(row[7].date, &got));
        // Converting back and comparing the calendar fields checks the same second as a date, not
        // only as a number.
        EXPECT_EQ(std::tie(got.wYear, got.wMonth, got.wDay, got.wHour, got.wMinute, got.wSecond),
                  std::tie(e.time.wYear, e.time.wMonth, e.time.wDay, e.time.wHour, e.time.wMinute,
                           e.time.wSecond));
        ASSERT_EQ(row[8].vt, VT_I4);
        EXPECT_EQ(row[8].lVal, e.addData);
        ASSERT_EQ(row[9].vt, VT_BOOL);
        EXPECT_EQ(row[9].boolVal, e.result ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // Asked by table name, the backend returns the whole table; column 1 of its only row is the
    // operator's name.
    auto operators = db->Query("Table_Operator", adCmdTable, {});
    ASSERT_EQ(operators.rows.size(), 1u);
    EXPECT_EQ(Text(operators.rows[0][1]), "管理员");
}

TEST(JetRead, ColumnListKeepsTheFileSpellingAndOrderGiven) {
    auto db = OpenJet(Fixture("oplog-basic.mdb"), kPassword);
    // Names in the statement match without regard to case, and brackets are removed. The result
    // keeps the file's spelling in the order asked, so "result" comes back as RESULT and "STR2" as
    // str2.
    auto r =
        db->Query("SELECT result, [DATETIME], STR2 FROM table_log WHERE id = 5", adCmdText, {});
    EXPECT_EQ(r.names, (std::vector<std::string>{"RESULT", "DATETIME", "str2"}));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].vt, VT_BOOL);
    EXPECT_EQ(r.rows[0][1].vt, VT_DATE);
    EXPECT_EQ(Text(r.rows[0][2]), " 123458");
}

TEST(JetRead, NoSelectedRowsInTheOtherLog) {
    auto db = OpenJet(Fixture("oplog-none-selected.mdb"), kPassword);
    // The other log holds 2 rows, and the import's condition selects neither of them.
    auto all = db->Query("SELECT * FROM Table_Log", adCmdText, {});
    EXPECT_EQ(all.rows.size(), 2u);
    // Even with no rows selected, the result still names all 10 columns.
    auto r =
        db->Query("SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE", adCmdText, {});
    EXPECT_EQ(r.names.size(), 10u);
    EXPECT_TRUE(r.rows.empty());
}

// One selection case: the ids expected, or the text the description must contain when error is not
// empty. The command type defaults to text.
struct SelectCase {
    const char* name;
    std::string source;
    std::vector<_variant_t> params;
    std::vector<long> ids;   // the rows selected, in file order
    std::string error = {};  // part of the description when it fails
    long commandType = adCmdText;
};

// Names the case in the test output instead of printing its bytes.
void PrintTo(const SelectCase& c, std::ostream* os) {
    *os << c.name;
}

class JetSelect : public ::testing::TestWithParam<SelectCase> {};

TEST_P(JetSelect, SelectsTheRowsOrRefuses) {
    const auto& c = GetParam();
    // Each case opens the fixture afresh, so no case depends on another.
    auto db = OpenJet(Fixture("oplog-basic.mdb"), kPassword);
    std::vector<VARIANT> params(c.params.begin(), c.params.end());
    ResultSet r;
    // r is assigned only when Query returns. On failure it stays empty, so the message below then
    // reports 0 rows.
    auto error = ErrorOf([&] { r = db->Query(c.source, c.commandType, params); });
    if (c.error.empty()) {
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(Ids(r), c.ids);
    } else {
        ASSERT_TRUE(error) << "selected " << r.rows.size() << " rows";
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
}

const std::vector<long> kAll = {1, 2, 3, 4, 5};

// These cases mark out the dialect the backend accepts: single-table SELECTs whose '=' comparisons
// are joined by AND. Names match without regard to case, and text compares exactly, blanks
// included, with '' standing for a quote. A boolean column equals TRUE, -1 or 1 when true, and
// FALSE or 0 when false; 2 matches nothing. Refused are OR, NOT, '<', '<>', functions, DISTINCT,
// qualified names, aliases, joins, ORDER BY, sub-selections, decimals, the NULL literal, a
// parameter count that differs from the markers, and stored procedures.
INSTANTIATE_TEST_SUITE_P(
    Selections, JetSelect,
    ::testing::Values(
        SelectCase{"TheImportSelection",
                   "SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE",
                   {},
                   {1, 3, 5}},
        SelectCase{"KeywordsAndNamesIgnoreCase",
                   "  select *\n\tfrom table_log where addData=257 and result=true ;",
                   {},
                   {1, 3, 5}},
        SelectCase{"BracketedNames", "SELECT * FROM [Table_Log] WHERE [ADDDATA] = 256", {}, {4}},
        SelectCase{"BooleanFalse", "SELECT * FROM Table_Log WHERE RESULT = FALSE", {}, {2}},
        SelectCase{
            "BooleanMinusOne", "SELECT * FROM Table_Log WHERE RESULT = -1", {}, {1, 3, 4, 5}},
        SelectCase{"BooleanOne", "SELECT * FROM Table_Log WHERE RESULT = 1", {}, {1, 3, 4, 5}},
        SelectCase{"BooleanZero", "SELECT * FROM Table_Log WHERE RESULT = 0", {}, {2}},
        SelectCase{"BooleanOtherInteger", "SELECT * FROM Table_Log WHERE RESULT = 2", {}, {}},
        SelectCase{"NegativeInteger", "SELECT * FROM Table_Log WHERE ID = -5", {}, {}},
        SelectCase{"PlusSign", "SELECT * FROM Table_Log WHERE ID = +3", {}, {3}},
        SelectCase{"TextValue", "SELECT * FROM Table_Log WHERE str2 = '123456'", {}, {1, 4}},
        SelectCase{
            "TextWithLeadingBlank", "SELECT * FROM Table_Log WHERE str2 = ' 123458'", {}, {5}},
        SelectCase{"ChineseText", "SELECT * FROM Table_Log WHERE str1 = '挂失'", {}, {4}},
        SelectCase{"QuoteEscape", "SELECT * FROM Table_Log WHERE str1 = 'it''s'", {}, {}},
        SelectCase{"IntegerAndBooleanParameters",
                   "SELECT ID FROM Table_Log WHERE ADDDATA = ? AND RESULT = ?",
                   {_variant_t::Of(VT_I4, 257), _variant_t::Of(VT_BOOL, true)},
                   {1, 3, 5}},
        SelectCase{"TextParameter",
                   "SELECT ID FROM Table_Log WHERE str2 = ?",
                   {_variant_t::Text("999999")},
                   {3}},
        SelectCase{
            "BigIntParameter", "SELECT ID FROM Table_Log WHERE ID = ?", {Integer(VT_I8, 2)}, {2}},
        SelectCase{"DoubleParameter",
                   "SELECT ID FROM Table_Log WHERE ID = ?",
                   {_variant_t::Of(VT_R8, 4.0)},
                   {4}},
        SelectCase{"NullParameter", "SELECT ID FROM Table_Log WHERE ID = ?", {Null()}, {}},
        SelectCase{"TableByName", "Table_Log", {}, kAll, {}, adCmdTable},
        SelectCase{"TableByBracketedName", " [table_log] ", {}, kAll, {}, adCmdTable},
        SelectCase{"UnknownCommandTypeIsAStatement",
                   "SELECT * FROM Table_Log",
                   {},
                   kAll,
                   {},
                   adCmdUnknown},
        SelectCase{"UpdateIsRefused", "UPDATE Table_Log SET ID = 1", {}, {}, "read-only"},
        SelectCase{"EmptyStatement", "", {}, {}, "empty"},
        SelectCase{"OrIsRefused", "SELECT * FROM Table_Log WHERE ID = 1 OR ID = 2", {}, {}, "OR"},
        SelectCase{"LessThanIsRefused",
                   "SELECT * FROM Table_Log WHERE ID < 3",
                   {},
                   {},
                   "only '=' comparisons"},
        SelectCase{"NotEqualIsRefused", "SELECT * FROM Table_Log WHERE ID <> 3", {}, {}, "'<>'"},
        SelectCase{"NotIsRefused", "SELECT * FROM Table_Log WHERE NOT ID = 3", {}, {}, "NOT"},
        SelectCase{"FunctionsAreRefused", "SELECT COUNT(*) FROM Table_Log", {}, {}, "functions"},
        SelectCase{"DistinctIsRefused", "SELECT DISTINCT ID FROM Table_Log", {}, {}, "'DISTINCT'"},
        SelectCase{"QualifiedNamesAreRefused",
                   "SELECT Table_Log.ID FROM Table_Log",
                   {},
                   {},
                   "qualified names"},
        SelectCase{"AliasesAreRefused", "SELECT ID AS n FROM Table_Log", {}, {}, "aliases"},
        SelectCase{
            "CommaJoinIsRefused", "SELECT * FROM Table_Log, Table_Operator", {}, {}, "joins"},
        SelectCase{"InnerJoinIsRefused",
                   "SELECT * FROM Table_Log INNER JOIN Table_Operator ON ID = NUM",
                   {},
                   {},
                   "joins"},
        SelectCase{"OrderByIsRefused",
                   "SELECT * FROM Table_Log ORDER BY ID",
                   {},
                   {},
                   "'ORDER' after the selection"},
        SelectCase{"SubSelectionIsRefused",
                   "SELECT * FROM (SELECT * FROM Table_Log)",
                   {},
                   {},
                   "sub-selections"},
        SelectCase{"UnknownTable", "SELECT * FROM Nope", {}, {}, "no table named 'Nope'"},
        SelectCase{"UnknownColumn", "SELECT Nope FROM Table_Log", {}, {}, "no column named 'Nope'"},
        SelectCase{"UnknownConditionColumn",
                   "SELECT * FROM Table_Log WHERE Nope = 1",
                   {},
                   {},
                   "no column named 'Nope'"},
        SelectCase{"TextColumnWithInteger",
                   "SELECT * FROM Table_Log WHERE str2 = 123456",
                   {},
                   {},
                   "data type mismatch"},
        SelectCase{"IntegerColumnWithText",
                   "SELECT * FROM Table_Log WHERE ID = '1'",
                   {},
                   {},
                   "data type mismatch"},
        SelectCase{"DecimalNumber", "SELECT * FROM Table_Log WHERE ID = 1.5", {}, {}, "integer"},
        SelectCase{"IntegerOutOfRange",
                   "SELECT * FROM Table_Log WHERE ID = 99999999999999999999",
                   {},
                   {},
                   "out of range"},
        SelectCase{
            "UnclosedText", "SELECT * FROM Table_Log WHERE str2 = 'open", {}, {}, "not closed"},
        SelectCase{"NullLiteral", "SELECT * FROM Table_Log WHERE ID = NULL", {}, {}, "'NULL'"},
        SelectCase{"MissingParameter",
                   "SELECT * FROM Table_Log WHERE ID = ?",
                   {},
                   {},
                   "parameter markers"},
        SelectCase{"ExtraParameter",
                   "SELECT * FROM Table_Log",
                   {Integer(VT_I8, 1)},
                   {},
                   "parameter markers"},
        SelectCase{"TableWithParameters",
                   "Table_Log",
                   {Integer(VT_I8, 1)},
                   {},
                   "no parameters",
                   adCmdTable},
        SelectCase{"UnknownTableByName", "Nope", {}, {}, "no table named 'Nope'", adCmdTable},
        SelectCase{"StoredProcedure", "Table_Log", {}, {}, "stored procedures", adCmdStoredProc}),
    [](const auto& info) { return std::string(info.param.name); });

// Every change and every transaction call is refused, and Execute is refused even for a SELECT.
// Afterwards the backend still accepts SetCommandTimeout and still answers queries.
TEST(JetReadOnly, ChangesAndTransactionsAreRefused) {
    auto db = OpenJet(Fixture("oplog-basic.mdb"), kPassword);
    const std::vector<std::function<void()>> calls = {
        [&] { db->Execute("DELETE FROM Table_Log", {}); },
        [&] { db->Execute("SELECT * FROM Table_Log", {}); },
        [&] { db->BeginTrans(); },
        [&] { db->CommitTrans(); },
        [&] { db->RollbackTrans(); },
    };
    // Each call must fail on its own; one success stops the test.
    for (const auto& call : calls) {
        auto error = ErrorOf(call);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("read-only"), std::string::npos) << *error;
    }
    db->SetCommandTimeout(5);
    EXPECT_EQ(db->Query("Table_Log", adCmdTable, {}).rows.size(), 5u);
}

// Fixed-size values of the types the fixtures do not hold, from their stored bytes.
TEST(JetValues, DecodesFixedSizeValues) {
    using Bytes = std::vector<unsigned char>;
    struct Case {
        int type;
        Bytes bytes;
        VARTYPE vt;
        int64_t raw;  // the VARIANT's first 8 payload bytes, sign-extended for small types
    };
    // The bit pattern of a double, so that VT_R8 and VT_DATE payloads can be compared as integers
    // through llVal.
    auto bitsOf = [](double d) {
        int64_t r;
        std::memcpy(&r, &d, sizeof r);
        return r;
    };
    // Stored integers are little-endian: {0xFE, 0xFF} is -2 as 16 bits, and {0x01, 0x01, 0, 0} is
    // 257. The currency bytes read as 0xFFFFFFFFFFFE1DC0, which is -123456 as a 64-bit integer.
    const std::vector<Case> cases = {
        {MDB_BYTE, {0xFE}, VT_UI1, 0xFE},
        {MDB_INT, {0xFE, 0xFF}, VT_I2, -2},
        {MDB_LONGINT, {0x01, 0x01, 0x00, 0x00}, VT_I4, 257},
        {MDB_LONGINT, {0xFF, 0xFF, 0xFF, 0x7F}, VT_I4, 0x7FFFFFFF},
        // -12.3456 currency: exactly -123456 ten-thousandths.
        {MDB_MONEY, {0xC0, 0x1D, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, VT_CY, -123456},
        {MDB_DOUBLE, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, VT_R8, bitsOf(1.5)},
        {MDB_DATETIME, {0, 0, 0, 0, 0xC0, 0x1F, 0xE3, 0x40}, VT_DATE, bitsOf(39166.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto v = dbaccess::jet::DecodeFixed(c.type, c.bytes, 0);
        ASSERT_EQ(v.vt, c.vt);
        // Small types are compared through their own member: 0xFE as VT_UI1 is 254, while the
        // VT_I2 case's value is -2.
        switch (v.vt) {
            case VT_UI1:
                EXPECT_EQ(v.bVal, c.raw);
                break;
            case VT_I2:
                EXPECT_EQ(v.iVal, c.raw);
                break;
            case VT_I4:
                EXPECT_EQ(v.lVal, c.raw);
                break;
            default:
                EXPECT_EQ(v.llVal, c.raw);
        }
    }

    // MDB_FLOAT decodes to a single-precision VT_R4, compared by value.
    auto single = dbaccess::jet::DecodeFixed(MDB_FLOAT, Bytes{0, 0, 0xC0, 0x3F}, 0);
    ASSERT_EQ(single.vt, VT_R4);
    EXPECT_EQ(single.fltVal, 1.5f);

    // Numeric -1234.5678 (scale 4): sign byte, then 32-bit words, the most significant first.
    Bytes numeric(17, 0);
    // Bit 0x80 of byte 0 makes the value negative.
    numeric[0] = 0x80;
    const uint32_t magnitude = 12345678;  // low word
    // Bytes 13 to 16 hold the lowest 32-bit word, copied in the host's byte order.
    std::memcpy(&numeric[13], &magnitude, 4);
    numeric[9] = 0x02;  // 2 << 32 in the second-lowest word
    // The scale, 4, is passed to DecodeFixed rather than read from the bytes, and it lands in
    // decVal.scale.
    auto d = dbaccess::jet::DecodeFixed(MDB_NUMERIC, numeric, 4);
    ASSERT_EQ(d.vt, VT_DECIMAL);
    EXPECT_EQ(d.decVal.sign, DECIMAL_NEG);
    EXPECT_EQ(d.decVal.scale, 4);
    EXPECT_EQ(d.decVal.Hi32, 0u);
    // Of the 96-bit magnitude, Hi32 takes the highest word and Lo64 the two lowest words.
    EXPECT_EQ(d.decVal.Lo64, (uint64_t{2} << 32) | magnitude);

    // Three bytes are too few for a double, and MDB_OLE is refused; both throw a DbError, which
    // ErrorOf catches.
    EXPECT_TRUE(ErrorOf([] { dbaccess::jet::DecodeFixed(MDB_DOUBLE, Bytes{0, 0, 0}, 0); }));
    EXPECT_TRUE(ErrorOf([] { dbaccess::jet::DecodeFixed(MDB_OLE, Bytes(12, 0), 0); }));
}

TEST(JetValues, EqualityAcrossTypes) {
    _variant_t cy;
    cy.vt = VT_CY;
    cy.cyVal.int64 = 25000;  // 2.5
    struct Case {
        _variant_t cell;
        _variant_t literal;
        bool equal;
    };
    // Text compares without regard to case, but a trailing blank makes it differ. Integers,
    // doubles, currency and dates compare by value, so 7.5 differs from 7. A true boolean equals
    // -1 but not 2, and NULL equals nothing, not even NULL.
    const std::vector<Case> cases = {
        {_variant_t::Text("Abc"), _variant_t::Text("aBC"), true},
        {_variant_t::Text("Abc "), _variant_t::Text("Abc"), false},
        {_variant_t::Of(VT_I4, 7), Integer(VT_I8, 7), true},
        {_variant_t::Of(VT_I2, -1), _variant_t::Of(VT_BOOL, true), true},
        {_variant_t::Of(VT_I4, 7), _variant_t::Of(VT_R8, 7.0), true},
        {_variant_t::Of(VT_R8, 7.5), Integer(VT_I8, 7), false},
        {cy, _variant_t::Of(VT_R8, 2.5), true},
        {cy, Integer(VT_I8, 2), false},
        {_variant_t::Of(VT_DATE, 45352.5), _variant_t::Of(VT_R8, 45352.5), true},
        {_variant_t::Of(VT_BOOL, false), Integer(VT_I8, 0), true},
        {_variant_t::Of(VT_BOOL, true), Integer(VT_I8, 2), false},
        {Null(), Null(), false},
        {_variant_t::Of(VT_I4, 0), Null(), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dbaccess::jet::Equal(cases[i].cell, cases[i].literal), cases[i].equal);
    }
}

// The import's own connection string (tabs included) through the components.
TEST(JetComponents, TheImportReadsTheSelectedRows) {
    // COM is initialised for the components, and released only after the inner block has destroyed
    // them.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        // The tabs after the ';' belong to the import's own string; keys are trimmed, so the next
        // key is still Data Source.
        const std::string prefix = "Provider=Microsoft.Jet.OLEDB.4.0;\t\t\tData Source=";
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        std::string wrong = prefix + Fixture("oplog-other-password.mdb") +
                            ";Jet OLEDB:Database Password=plinthaven";
        // The wrong password must fail, with the same `invalid` text as the description of the
        // thread's error object.
        EXPECT_TRUE(FAILED(connection->Open(_bstr_t(wrong).get(), nullptr, nullptr)));
        IErrorInfo* info = nullptr;
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        _bstr_t description;
        info->GetDescription(description.Receive());
        info->Release();
        EXPECT_EQ(description.utf8(), "不是有效的密码。");

        std::string right =
            prefix + Fixture("oplog-basic.mdb") + ";Jet OLEDB:Database Password=plinthaven";
        connection.Call(&IConnection::Open, _bstr_t(right).get(), nullptr, nullptr);
        auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
        // adCmdUnknown runs the text as a statement. STR2 below is found without regard to case,
        // although the file spells it str2.
        recordset.Call(
            &IRecordset::Open,
            _bstr_t("SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE").get(),
            connection.get(), adCmdUnknown, 0u, nullptr);
        std::vector<std::string> cards;
        // EOF is checked before each read, since MoveNext at the end would fail.
        for (;;) {
            VARIANT_BOOL eof = VARIANT_TRUE;
            recordset.Call(&IRecordset::get_EOF, &eof);
            if (eof)
                break;
            _variant_t card;
            recordset.Call(&IRecordset::GetValue, _variant_t::Text("STR2"), card.Receive());
            cards.push_back(Text(card));
            recordset.Call(&IRecordset::MoveNext);
        }
        EXPECT_EQ(cards, (std::vector<std::string>{"123456", "999999", " 123458"}));
        // Through the components too, the Jet connection stays read-only: an Execute that would
        // change rows fails.
        EXPECT_TRUE(FAILED(
            connection->Execute(_bstr_t("DELETE FROM Table_Log").get(), 0, nullptr, nullptr)));
    }
    CoUninitialize();
}

}  // namespace
