// CADODatabase and CADORecordset on real databases: values in and out, the select rule, and
// the error path (ErrorLog entry with the statement, LastError, false).
#include <cmath>

#include "ado_recordset.h"
#include "card_db.h"
#include "db_test_support.h"
#include "last_error.h"
#include "runtime/datetime.h"

namespace dbflows {
namespace {

// Converts a civil time to a DATE; day of week is left 0, and a failed conversion leaves 0.
DATE At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Runs each test on both database kinds, each with a fresh card database, its own error log and an
// unopened CADODatabase.
class Wrappers : public ::testing::TestWithParam<Kind> {
  protected:
    Wrappers() : db_(GetParam()) {}

    bool Open() { return database_.Open(SqlServerConnectionString(db_.params)); }

    ScratchErrorLog errors_;
    CardDb db_;
    CADODatabase database_;
};

// Values are bound as parameters, not written into the SQL text, and each column type comes back
// converted.
TEST_P(Wrappers, ValuesGoInAsParametersAndComeBackConverted) {
    ASSERT_TRUE(Open()) << LastError::Text();
    // 4000000000 exceeds a signed 32-bit int, so VT_UI4 tests unsigned card numbers; VT_CY is in
    // ten-thousandths, so 12345678912300 is 1234567891.23.
    ASSERT_TRUE(database_.Execute(
        "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (?, ?, ?, ?)",
        {_variant_t::Of(VT_I4, 7), _variant_t::Of(VT_UI4, 4000000000u), _variant_t::Of(VT_I4, 0),
         _variant_t::Of(VT_CY, 12345678912300LL)}))
        << LastError::Text();
    EXPECT_EQ(database_.GetRecordsAffected(), 1);
    const DATE when = At(2024, 3, 1, 8, 30, 5);
    _variant_t noTime;
    noTime.vt = VT_NULL;
    // As currency, 205000 is 20.5 and -1500 is -0.15; EQUIPMENTNO is written NULL so reading NULL
    // back can be tested.
    ASSERT_TRUE(database_.Execute(
        "INSERT INTO TradeList (ACCOUNTNO, TRADESUM, EQUIPMENTNO, DATETIME, STREAMNUM, TRADETYPE, "
        "OPERATOR, LEFTSUM, CARDTIMES) VALUES (?, ?, NULL, ?, ?, 1, -1, ?, 0)",
        {_variant_t::Of(VT_I4, 7), _variant_t::Of(VT_CY, 205000), _variant_t::Of(VT_DATE, when),
         _variant_t::Of(VT_I4, 3), _variant_t::Of(VT_CY, -1500)}))
        << LastError::Text();

    CADORecordset rs(&database_);
    ASSERT_TRUE(rs.Open("SELECT CARDNO, LEFTSUM FROM AccountInfo WHERE NUM = ?",
                        {_variant_t::Of(VT_I4, 7)}));
    ASSERT_FALSE(rs.IsEof());
    std::string text;
    double number = 0;
    ASSERT_TRUE(rs.GetFieldValue("CARDNO", text));
    EXPECT_EQ(text, "4000000000");
    ASSERT_TRUE(rs.GetFieldValue("LEFTSUM", text));
    EXPECT_EQ(text, "1234567891.23");  // exact, no binary rounding
    ASSERT_TRUE(rs.GetFieldValue("LEFTSUM", number));
    EXPECT_DOUBLE_EQ(number, 1234567891.23);

    // Lower-case select is still treated as a query.
    ASSERT_TRUE(rs.Open("select EQUIPMENTNO, TRADESUM, LEFTSUM, DATETIME FROM TradeList"));
    // Starting at -5 shows that NULL overwrites the value with 0 instead of leaving it.
    LONG equipment = -5;
    ASSERT_TRUE(rs.GetFieldValue(SHORT{0}, equipment));  // NULL by index
    EXPECT_EQ(equipment, 0);
    ASSERT_TRUE(rs.GetFieldValue("TRADESUM", text));
    EXPECT_EQ(text, "20.5");  // a decimal, not currency: no fixed two places
    ASSERT_TRUE(rs.GetFieldValue("LEFTSUM", number));
    EXPECT_DOUBLE_EQ(number, -0.15);
    DbDateTime time;
    ASSERT_TRUE(rs.GetFieldValue("DATETIME", time));
    EXPECT_FALSE(time.null);
    EXPECT_DOUBLE_EQ(time.date, when);
    // The format argument renders the DATE with its %-fields as text.
    ASSERT_TRUE(rs.GetFieldValue("DATETIME", text, "%Y/%m/%d %H.%M.%S"));
    EXPECT_EQ(text, "2024/03/01 08.30.05");
    // One MoveNext reaches EOF, so the table holds exactly the one inserted row.
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEof());
}

// A failing statement returns false, sets LastError to the driver's description, and adds an
// ErrorLog entry naming the function and the SQL text.
TEST_P(Wrappers, AFailingStatementIsLoggedWithItsTextAndGivesFalse) {
    ASSERT_TRUE(Open()) << LastError::Text();
    const std::string bad = "UPDATE NoSuchTable SET A = ?";
    EXPECT_FALSE(database_.Execute(bad, {_variant_t::Of(VT_I4, 1)}));
    const std::string description = LastError::Text();
    EXPECT_FALSE(description.empty());
    std::string log = errors_.Text();
    EXPECT_NE(log.find(";函数名：CADODatabase::dump_com_error\r\n描述：Code meaning = "),
              std::string::npos);
    // The log entry holds the same description as LastError, followed by the statement.
    EXPECT_NE(log.find("\n\tDescription = " + description + "\n\tSQL = " + bad + "\r\n"),
              std::string::npos)
        << log;

    CADORecordset rs(&database_);
    // A recordset failure is logged under CADORecordset's own function name.
    EXPECT_FALSE(rs.Open("SELECT Nothing FROM Nowhere"));
    log = errors_.Text();
    EXPECT_NE(log.find(";函数名：CADORecordset::dump_com_error"), std::string::npos);
    EXPECT_NE(log.find("\n\tSQL = SELECT Nothing FROM Nowhere\r\n"), std::string::npos);
    ASSERT_TRUE(rs.Open("SELECT NUM FROM AccountInfo"));
    std::string text;
    // An unknown field name fails, and LastError names the field.
    EXPECT_FALSE(rs.GetFieldValue("NoSuchField", text));
    EXPECT_NE(LastError::Text().find("NoSuchField"), std::string::npos) << LastError::Text();
    // A value of another type than asked for says which field.
    ASSERT_TRUE(
        database_.Execute("INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM, NAME) "
                          "VALUES (1, 1, 1000, 1, 'east gate')"));
    ASSERT_TRUE(rs.Open("SELECT NAME FROM Equipment"));
    DbDateTime time;
    // Text read as a date fails instead of being converted.
    EXPECT_FALSE(rs.GetFieldValue("NAME", time));
    EXPECT_NE(LastError::Text().find("NAME"), std::string::npos) << LastError::Text();
}

// The password holds a ";Database=" segment; after the failed open it must appear in neither the
// error log nor LastError.
TEST_P(Wrappers, ARefusedLoginNeverShowsThePassword) {
    DbParams wrong = db_.params;
    // A database that cannot be opened on either kind forces the failure path.
    wrong.database = GetParam() == Kind::Sqlite ? "/nonexistent/folder/x.db" : "no_such_db";
    wrong.password = "s3cret;Database=other";
    EXPECT_FALSE(database_.Open(SqlServerConnectionString(wrong)));
    EXPECT_FALSE(database_.IsOpen());
    EXPECT_FALSE(LastError::Text().empty());
    EXPECT_EQ(errors_.Text().find("s3cret"), std::string::npos);
    EXPECT_EQ(LastError::Text().find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Db, Wrappers, ::testing::Values(Kind::Sqlite, Kind::Postgres), KindName);

// Open's option says what the text is; a select text is a query only under option 0.
struct OptionCase {
    const char* text;
    int option;
    // Whether Open is expected to succeed and leave the recordset open.
    bool opens;
};

class AdoRecordsetOptions : public ::testing::TestWithParam<OptionCase> {
  protected:
    // These cases run on SQLite alone.
    AdoRecordsetOptions() : db_(Kind::Sqlite) {}

    ScratchErrorLog errors_;
    CardDb db_;
    CADODatabase database_;
};

TEST_P(AdoRecordsetOptions, OpenFollowsTheOption) {
    ASSERT_TRUE(database_.Open(SqlServerConnectionString(db_.params))) << LastError::Text();
    CADORecordset rs(&database_);
    ASSERT_TRUE(rs.Open("SELECT NUM FROM AccountInfo"));  // an open one, closed by each Open
    // LastError is cleared first, so its emptiness afterwards reflects this Open alone.
    LastError::Set("", 0);
    EXPECT_EQ(rs.Open(GetParam().text, {}, GetParam().option), GetParam().opens);
    EXPECT_EQ(rs.IsOpen(), GetParam().opens);
    EXPECT_EQ(LastError::Text().empty(), GetParam().opens) << LastError::Text();
}

// Option 0 opens a select even with leading spaces and lower case; option 1 opens it too; option 2
// takes a table name, so a select text fails; options 4, 5 and -1 fail.
INSTANTIATE_TEST_SUITE_P(Options, AdoRecordsetOptions,
                         ::testing::Values(OptionCase{"   select NUM FROM AccountInfo", 0, true},
                                           OptionCase{"SELECT NUM FROM AccountInfo", 1, true},
                                           OptionCase{"AccountInfo", 2, true},
                                           OptionCase{"SELECT NUM FROM AccountInfo", 2,
                                                      false},  // no such table
                                           OptionCase{"SELECT NUM FROM AccountInfo", 4, false},
                                           OptionCase{"AccountInfo", 5, false},
                                           OptionCase{"SELECT NUM FROM AccountInfo", -1, false}));

// The conversions of field values to text and numbers, by the type of the stored value.
TEST(FieldConversion, TextAndNumbersByType) {
    // NULL becomes empty text; booleans become 是 or 否.
    _variant_t null;
    null.vt = VT_NULL;
    EXPECT_EQ(FieldText(null), "");
    EXPECT_EQ(FieldText(_variant_t::Of(VT_I2, -7)), "-7");
    EXPECT_EQ(FieldText(_variant_t::Of(VT_UI4, 4000000000u)), "4000000000");
    // VT_CY 205000 is 20.5000 in ten-thousandths, shown with two places as 20.50.
    EXPECT_EQ(FieldText(_variant_t::Of(VT_CY, 205000)), "20.50");
    EXPECT_EQ(FieldText(_variant_t::Of(VT_BOOL, true)), "是");
    EXPECT_EQ(FieldText(_variant_t::Of(VT_BOOL, false)), "否");
    EXPECT_EQ(FieldText(_variant_t::Text("张三")), "张三");

    double d = -1;
    EXPECT_TRUE(FieldDouble(null, d));
    EXPECT_EQ(d, 0.0);
    EXPECT_TRUE(FieldDouble(_variant_t::Of(VT_UI2, 0xFFFF), d));  // read as signed
    EXPECT_EQ(d, -1.0);
    // 0xFE read as signed is -2.
    EXPECT_TRUE(FieldDouble(_variant_t::Of(VT_UI1, 0xFE), d));
    EXPECT_EQ(d, -2.0);
    EXPECT_TRUE(FieldDouble(_variant_t::Of(VT_CY, 12345), d));
    EXPECT_DOUBLE_EQ(d, 1.2345);
    EXPECT_TRUE(FieldDouble(_variant_t::Text("20.50"), d));
    EXPECT_DOUBLE_EQ(d, 20.5);
    // Scale 2 divides Lo64 by 100: 500000000000 / 100 = 5000000000, negated by DECIMAL_NEG.
    DECIMAL big{};
    big.scale = 2;
    big.sign = DECIMAL_NEG;
    big.Lo64 = 500000000000ULL;  // beyond 32 bits: -5 000 000 000.00
    _variant_t dec;
    dec.vt = VT_DECIMAL;
    dec.decVal = big;
    EXPECT_TRUE(FieldDouble(dec, d));
    EXPECT_DOUBLE_EQ(d, -5000000000.0);
    // A date is not converted to a number and gives false.
    EXPECT_FALSE(FieldDouble(_variant_t::Of(VT_DATE, 1.0), d));
}

}  // namespace
}  // namespace dbflows
