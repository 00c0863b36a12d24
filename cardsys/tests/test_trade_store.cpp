// TradeStore through the runtime against real card databases reached as "SQL Server": a SQLite
// file and a database in the shared PostgreSQL cluster. Tables are checked with raw ODBC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cardsys/interfaces.h"
#include "cardsys/trade_store_errors.h"
#include "dbaccess/interfaces.h"
#include "dbtest/db_fixture.h"
#include "runtime/com.h"
#include "runtime/datetime.h"

namespace {

namespace fs = std::filesystem;

// Each parameterised suite runs once per database kind. DbName gives the text used in test names
// and in printed parameters.
enum class Db { Sqlite, Postgres };

std::string DbName(Db db) {
    return db == Db::Sqlite ? "Sqlite" : "Postgres";
}

// gtest finds PrintTo by argument-dependent lookup, so a failure names the database instead of
// dumping raw bytes.
void PrintTo(Db db, std::ostream* os) {
    *os << DbName(db);
}

// 4000000001 exceeds 2147483647, so CARDNO must read back as this exact unsigned value.
constexpr ULONG kCard = 4000000001u;  // beyond a signed 32-bit value
constexpr ULONG kDestroyedCard = 123;
// Start inserts account 9 for this card as destroyed and account 10 as valid.
constexpr ULONG kReissuedCard = 555;  // one destroyed account and one valid one
constexpr LONG kTerminal = 5;
constexpr LONG kEquipment = 12;

// Exact cents of a decimal column's text ("12.3", "1234567890.01", "3").
long long Cents(const std::optional<std::string>& text) {
    if (!text)
        return -999999;
    const std::string& t = *text;
    const bool negative = !t.empty() && t[0] == '-';
    const size_t start = negative ? 1 : 0;
    const size_t dot = t.find('.');
    long long cents =
        std::stoll(t.substr(start, dot == std::string::npos ? std::string::npos : dot - start)) *
        100;
    if (dot != std::string::npos) {
        std::string fraction = t.substr(dot + 1) + "00";
        cents += std::stoll(fraction.substr(0, 2));
        if (fraction.find_first_not_of('0', 2) != std::string::npos)
            return -999999;  // more than two decimals
    }
    return negative ? -cents : cents;
}

// The SYSTEMTIME fields are year, month, day of week (left 0), day, hour, minute, second and
// milliseconds. The booking test compares the first 19 characters of DATETIME with these same
// fields.
DATE TradeTime() {
    SYSTEMTIME fields{2024, 3, 0, 5, 10, 20, 30, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&fields, &date);
    return date;
}

// The same byte-array builder as in the record tests; the returned variant owns the array.
_variant_t Bytes(const std::vector<BYTE>& bytes) {
    _variant_t v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(v.parray->pvData));
    return v;
}

// Writes two uppercase hex digits per byte with no separators, so {0x87, 0xFF} becomes "87FF".
// TradeGoods.RAWDATA is expected to hold the reply in this form.
std::string Hex(const std::vector<BYTE>& bytes) {
    std::string text;
    char pair[3];
    for (BYTE b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// The defaults describe the main consumption. Currency is in ten-thousandths, so the amount is
// 1234567890.01 and the balance 9876543210.98, both far beyond 32 bits. The serial 0x1234 reads
// back as STREAMNUM 4660.
struct Consumption {
    ULONG card = kCard;
    LONG serial = 0x1234;
    ULONG cardSerial = 4242;
    long long amount = 1234567890'0100;  // currency: 1234567890.01
    long long balance = 9876543210'9800;
};

// Builds a consumption record of trade type 2 with every booked column set. OperatorNumber -1
// checks that a negative value is stored as given. RawFrame is left empty.
ComPtr<ITradeRecord> MakeRecord(const Consumption& c) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    record.Call(&ITradeRecord::put_TradeType, 0x02);
    record.Call(&ITradeRecord::put_CardNumber, c.card);
    record.Call(&ITradeRecord::put_TerminalNumber, kTerminal);
    record.Call(&ITradeRecord::put_CardSerial, c.cardSerial);
    record.Call(&ITradeRecord::put_Amount, CY{c.amount});
    record.Call(&ITradeRecord::put_Balance, CY{c.balance});
    record.Call(&ITradeRecord::put_TradeTime, TradeTime());
    record.Call(&ITradeRecord::put_SerialNumber, c.serial);
    record.Call(&ITradeRecord::put_EquipmentNumber, kEquipment);
    record.Call(&ITradeRecord::put_OperatorNumber, -1);
    return record;
}

// The 27 reply bytes of a goods record: entries from byte 1, unused bytes 0xFF.
std::vector<BYTE> GoodsReply(const std::vector<std::vector<BYTE>>& entries) {
    // Byte 0 is the trade type 0x87. Entry k takes the three bytes from 1 + 3k; an eighth entry
    // would reach byte 24, which the fixed tail of bytes 24 to 26 then overwrites.
    std::vector<BYTE> reply(27, 0xFF);
    reply[0] = 0x87;
    for (size_t k = 0; k < entries.size(); ++k)
        std::copy(entries[k].begin(), entries[k].end(), reply.begin() + 1 + 3 * k);
    reply[24] = 0x00;
    reply[25] = 0x01;
    reply[26] = 0x02;
    return reply;
}

ComPtr<ITradeRecord> MakeGoods(const std::vector<BYTE>& reply) {
    // Wraps the reply between function code 0x69, length 27 and a trailing check byte, and sets
    // only the fields a goods booking reads. EquipmentNumber stays 0, which the goods test expects
    // in EQUIPMENTNO.
    std::vector<BYTE> frame = {0x69, 27};
    frame.insert(frame.end(), reply.begin(), reply.end());
    frame.push_back(0x5A);  // frame check byte, not read
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    record.Call(&ITradeRecord::put_TradeType, 0x87);
    record.Call(&ITradeRecord::put_CardNumber, 0xFFFFFFFFu);  // no such card: not looked up
    record.Call(&ITradeRecord::put_TerminalNumber, kTerminal);
    record.Call(&ITradeRecord::put_SerialNumber, 0x0102);
    record.Call(&ITradeRecord::put_RawFrame, Bytes(frame));
    return record;
}

// One test's card database, with accounts and equipment inserted with only the columns the
// flows name (the rest come from the schema's defaults), and a TradeStore whose connection
// is open on it.
class StoreFixture {
  protected:
    // Picks an ODBC driver and a fresh database for each test. SQLite gets a file built from its
    // schema; PostgreSQL gets a uniquely named database in the shared cluster. The inserted rows
    // give card 4000000001 account 7, card 123 only a destroyed account, and card 555 a destroyed
    // and a valid account. The store's own connection, fetched through get_Connection, is opened
    // on this database, so every SaveRecord writes there.
    void Start(Db db) {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        const fs::path schemas = VKTM_SCHEMA_DIR;
        if (db == Db::Sqlite) {
            odbc_.emplace(dbtest::OdbcDriver::Sqlite);
            sqlite_.emplace(schemas / "sqlite.sql");
            connectionString_ = sqlite_->ConnectionString();
        } else {
            odbc_.emplace(dbtest::OdbcDriver::Postgres);
            cluster_ = &dbtest::PostgresCluster::Shared();
            database_ = dbtest::PostgresCluster::UniqueName("tradestore");
            cluster_->CreateDatabase(database_, schemas / "postgresql.sql");
            connectionString_ = cluster_->ConnectionString(database_);
        }
        for (const char* sql : {
                 "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (12, 5, 1000, 1)",
                 "INSERT INTO AccountInfo (NUM, CARDNO) VALUES (7, 4000000001)",
                 "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY) VALUES (8, 123, 1)",
                 "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY) VALUES (9, 555, 1)",
                 "INSERT INTO AccountInfo (NUM, CARDNO) VALUES (10, 555)",
             })
            Exec(sql);

        store_ = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        ComPtr<IUnknown> unknown;
        store_.Call(&ITradeStore::get_Connection, unknown.Receive());
        connection_ = unknown.As<IConnection>();
        ASSERT_TRUE(connection_);
        _bstr_t text(connectionString_), empty("");
        connection_.Call(&IConnection::Open, text.get(), empty.get(), empty.get());
    }

    // Closes the store's connection before releasing the store and uninitialising COM. A
    // PostgreSQL database is dropped last, after nothing holds it open.
    void Stop() {
        if (connection_)
            connection_->Close();
        connection_.Release();
        store_.Release();
        CoUninitialize();
        if (cluster_)
            cluster_->DropDatabase(database_);
    }

    long Exec(const std::string& sql) { return dbtest::Exec(connectionString_, sql); }
    std::vector<dbtest::Row> Rows(const std::string& sql) {
        return dbtest::Rows(connectionString_, sql);
    }
    std::string Count(const std::string& table) {
        // Counts are compared as text; a NULL count shows as "NULL".
        return Rows("SELECT COUNT(*) FROM " + table)[0][0].value_or("NULL");
    }

    // The description of SaveRecord's component error; "" when it stored the record.
    std::string SaveFailure(ITradeRecord* record) {
        // store_.Call throws _com_error on a failed HRESULT. An error without a description
        // becomes "(no description)", so it can never be mistaken for the empty string that means
        // success.
        try {
            store_.Call(&ITradeStore::SaveRecord, record);
        } catch (const _com_error& e) {
            EXPECT_TRUE(FAILED(e.Error()));
            return e.Description().empty() ? "(no description)" : e.Description();
        }
        return "";
    }

    // One record in its own transaction, as the console books it.
    void Book(ITradeRecord* record) {
        // The level is not wanted here, so a null pointer is passed.
        store_.Call(&ITradeStore::BeginTrans, nullptr);
        store_.Call(&ITradeStore::SaveRecord, record);
        store_.Call(&ITradeStore::CommitTrans);
    }

    std::optional<dbtest::PrivateOdbc> odbc_;
    std::optional<dbtest::SqliteCardDb> sqlite_;
    dbtest::PostgresCluster* cluster_ = nullptr;
    std::string database_;
    std::string connectionString_;
    ComPtr<ITradeStore> store_;
    ComPtr<IConnection> connection_;
};

// Runs each test once per database; SetUp and TearDown delegate to the shared fixture.
class TradeStoreTest : public ::testing::TestWithParam<Db>, protected StoreFixture {
  protected:
    void SetUp() override { Start(GetParam()); }
    void TearDown() override { Stop(); }
};

TEST_P(TradeStoreTest, BooksConsumptionsWithEveryColumn) {
    // The default Consumption books card 4000000001 on account 7.
    Book(MakeRecord({}).get());
    // A card whose first account is destroyed books on its valid one; a card serial beyond a
    // signed int stays whole in CARDSERIAL only.
    Book(MakeRecord({.card = kReissuedCard,
                     .serial = 7,
                     .cardSerial = 0x80000001u,
                     .amount = -30000,
                     .balance = 12000})
             .get());

    const auto rows = Rows(
        "SELECT ACCOUNTNO, CARDNO, TRADESUM, EQUIPMENTNO, DATETIME, STREAMNUM, TRADETYPE, "
        "OPERATOR, LEFTSUM, REFERDATE, CARDTIMES, CARDSERIAL, TERMINALNO FROM TradeList "
        "ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    struct Expected {
        const char* account;
        const char* card;
        long long amount;
        const char* stream;
        long long balance;
        const char* cardTimes;
        const char* cardSerial;
    };
    // The first row has amount 1234567890.01 as 123456789001 cents, serial 0x1234 as STREAMNUM
    // 4660, and card serial 4242 in both CARDTIMES and CARDSERIAL. The second row books card 555
    // on account 10: -30000 ten-thousandths is -300 cents, 12000 is 120, and 0x80000001 is
    // CARDSERIAL 2147483649 while CARDTIMES is 0.
    const Expected expected[] = {
        {"7", "4000000001", 123456789001, "4660", 987654321098, "4242", "4242"},
        {"10", "555", -300, "7", 120, "0", "2147483649"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const dbtest::Row& row = rows[i];
        const Expected& e = expected[i];
        EXPECT_EQ(row[0], e.account);
        EXPECT_EQ(row[1], e.card);
        EXPECT_EQ(Cents(row[2]), e.amount);
        EXPECT_EQ(row[3], "12");
        ASSERT_TRUE(row[4]);
        EXPECT_EQ(row[4]->substr(0, 19), "2024-03-05 10:20:30");
        EXPECT_EQ(row[5], e.stream);
        EXPECT_EQ(row[6], "2");
        EXPECT_EQ(row[7], "-1");
        EXPECT_EQ(Cents(row[8]), e.balance);
        ASSERT_TRUE(row[9]);
        // The record sets no REFERDATE, so only the presence of a full date-time text is checked.
        EXPECT_GE(row[9]->size(), 19u);
        EXPECT_EQ(row[10], e.cardTimes);
        EXPECT_EQ(row[11], e.cardSerial);
        EXPECT_EQ(row[12], "5");
    }
    // The card is the purse: the account balances are not touched.
    for (const dbtest::Row& row : Rows("SELECT LEFTSUM FROM AccountInfo"))
        EXPECT_EQ(Cents(row[0]), 0);
}

TEST_P(TradeStoreTest, RefusesARecordStoredAlready) {
    Book(MakeRecord({}).get());
    // A second save with the same card and serial fails with the stored-already description and
    // adds no row. A different serial, 0x1235, books again.
    EXPECT_EQ(SaveFailure(MakeRecord({}).get()), "该交易记录已入库。");
    EXPECT_EQ(Count("TradeList"), "1");
    // Another terminal serial is another trade.
    Book(MakeRecord({.serial = 0x1235}).get());
    EXPECT_EQ(Count("TradeList"), "2");
}

TEST_P(TradeStoreTest, StoresOneGoodsRowPerEntry) {
    const std::vector<BYTE> reply =
        GoodsReply({{0x01, 0x01, 0x2C}, {0x02, 0x00, 0x05}, {0x0A, 0x27, 0x10}, {0x03, 0xFF, 0}});
    Book(MakeGoods(reply).get());

    const auto rows = Rows(
        "SELECT TERMINALNO, EQUIPMENTNO, STREAMNUM, GOODSNO, QUANTITY, RAWDATA, REFERDATE "
        "FROM TradeGoods ORDER BY ID");
    const std::vector<std::pair<const char*, long long>> goods = {
        {"1", 300}, {"2", 5}, {"10", 10000}};
    ASSERT_EQ(rows.size(), goods.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], "5");
        EXPECT_EQ(rows[i][1], "0");  // equipment number unset
        // 258 is 0x0102, the serial that MakeGoods sets.
        EXPECT_EQ(rows[i][2], "258");
        EXPECT_EQ(rows[i][3], goods[i].first);
        EXPECT_EQ(Cents(rows[i][4]), goods[i].second);
        EXPECT_EQ(rows[i][5], Hex(reply));
        EXPECT_TRUE(rows[i][6]);
    }
    // A goods record writes only TradeGoods rows, never a TradeList row.
    EXPECT_EQ(Count("TradeList"), "0");

    // Saving the same goods record again is refused as stored already.
    EXPECT_EQ(SaveFailure(MakeGoods(reply).get()), "该交易记录已入库。");
    // A record whose list ends at once stores nothing and succeeds.
    EXPECT_EQ(SaveFailure(MakeGoods(GoodsReply({{0x04, 0xFF, 0x00}})).get()), "");
    EXPECT_EQ(Count("TradeGoods"), "3");
}

// The store books the entries of the record as it was decoded, the value the record keeps,
// and does not read its RawFrame a second time.
TEST_P(TradeStoreTest, BooksTheGoodsOfTheDecodedValue) {
    const std::vector<BYTE> reply = GoodsReply({{0x01, 0x01, 0x2C}});
    const ComPtr<ITradeRecord> record = MakeGoods(reply);
    cardsys::TradeRecordData decoded;
    // The put value carries the same reply bytes, but its entries (7 and 8) differ from the
    // frame's entry 1, so the rows show which source the store used.
    std::copy(reply.begin(), reply.end(), decoded.bytes.begin());
    decoded.tradeType = cardsys::kGoodsTradeType;
    decoded.goods = {{7, 125}, {8, 50}};
    record.As<ITradeRecordValue>().Call(&ITradeRecordValue::PutRecordValue, decoded);
    Book(record.get());
    const auto rows = Rows("SELECT GOODSNO, QUANTITY FROM TradeGoods ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "7");
    EXPECT_EQ(Cents(rows[0][1]), 125);
    EXPECT_EQ(rows[1][0], "8");
    EXPECT_EQ(Cents(rows[1][1]), 50);
}

// A record object of another make: it answers ITradeRecord alone, reading a real record.
class ForeignRecord : public ITradeRecord {
  public:
    explicit ForeignRecord(ComPtr<ITradeRecord> inner) : inner_(std::move(inner)) {}
    // Answers only IUnknown, IDispatch and ITradeRecord. A query for ITradeRecordValue therefore
    // fails, and the store has only the properties and RawFrame to read.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != ITradeRecord::iid) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ITradeRecord*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }  // lives on the test's stack
    // The dispatch methods return E_NOTIMPL; booking this record succeeds through the ITradeRecord
    // methods alone.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
// Each property's get and put delegate straight to the wrapped record.
#define FORWARD(name, type)                \
    HRESULT get_##name(type* v) override { \
        return inner_->get_##name(v);      \
    }                                      \
    HRESULT put_##name(type v) override {  \
        return inner_->put_##name(v);      \
    }
    FORWARD(RecordId, LONG)
    FORWARD(CardNumber, ULONG)
    FORWARD(Amount, CY)
    FORWARD(EquipmentNumber, LONG)
    FORWARD(TradeTime, DATE)
    FORWARD(SerialNumber, LONG)
    FORWARD(TradeType, LONG)
    FORWARD(OperatorNumber, LONG)
    FORWARD(Balance, CY)
    FORWARD(RecordStatus, LONG)
    FORWARD(RawFrame, VARIANT)
    FORWARD(TerminalNumber, LONG)
    FORWARD(ErrorText, BSTR)
    FORWARD(CardSerial, ULONG)
#undef FORWARD

  private:
    ComPtr<ITradeRecord> inner_;
    // Starts at 1 for the stack owner. Release never deletes, so the object must outlive every
    // reference the store takes.
    ULONG refs_ = 1;
};

TEST_P(TradeStoreTest, BooksTheGoodsOfARecordOfAnotherMake) {
    // Entries 1 (300) and 2 (5) must be booked even though the store cannot reach a decoded value.
    ForeignRecord record(MakeGoods(GoodsReply({{0x01, 0x01, 0x2C}, {0x02, 0x00, 0x05}})));
    Book(&record);
    const auto rows = Rows("SELECT GOODSNO, QUANTITY FROM TradeGoods ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "1");
    EXPECT_EQ(Cents(rows[0][1]), 300);
    EXPECT_EQ(rows[1][0], "2");
    EXPECT_EQ(Cents(rows[1][1]), 5);
}

TEST_P(TradeStoreTest, RollbackLeavesNothing) {
    LONG level = 0;
    // The first BeginTrans on the connection reports level 1.
    store_.Call(&ITradeStore::BeginTrans, &level);
    EXPECT_EQ(level, 1);
    store_.Call(&ITradeStore::SaveRecord, MakeRecord({}).get());
    store_.Call(&ITradeStore::SaveRecord, MakeGoods(GoodsReply({{0x01, 0x00, 0x01}})).get());
    // The rollback undoes both the consumption and the goods record, and the same consumption is
    // not refused afterwards.
    store_.Call(&ITradeStore::RollbackTrans);
    EXPECT_EQ(Count("TradeList"), "0");
    EXPECT_EQ(Count("TradeGoods"), "0");
    // Nothing counts as stored after the rollback.
    Book(MakeRecord({}).get());
    EXPECT_EQ(Count("TradeList"), "1");
}

TEST_P(TradeStoreTest, SaveRecordByName) {
    auto dispatch = store_.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    std::u16string name = u"SaveRecord";
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 1);

    auto record = MakeRecord({}).As<IDispatch>();
    // The record goes in as one positional VT_DISPATCH argument without an AddRef. The variant is
    // never cleared, because record keeps the reference.
    auto invoke = [&](EXCEPINFO* excep) {
        VARIANT arg;
        VariantInit(&arg);
        arg.vt = VT_DISPATCH;
        arg.pdispVal = record.get();
        DISPPARAMS params{&arg, nullptr, 1, 0};
        return dispatch->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                nullptr, excep, nullptr);
    };
    EXCEPINFO excep{};
    EXPECT_EQ(invoke(&excep), S_OK);
    EXPECT_EQ(Count("TradeList"), "1");
    // The second time the refusal comes back as the call's exception.
    ASSERT_EQ(invoke(&excep), DISP_E_EXCEPTION);
    EXPECT_EQ(Utf8FromBstr(excep.bstrDescription), "该交易记录已入库。");
    EXPECT_TRUE(FAILED(excep.scode));
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}

// Records the store refuses; nothing is written for any of them.
enum class Before { Nothing, CloseConnection, DropTradeList };

struct Refusal {
    const char* name;
    ULONG card;
    Before before;
    const char* description;  // nullptr: the driver's own text
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

// Card 99 has no account and card 123 has only a destroyed one. Closing the connection leaves the
// store nothing open to write on. Dropping TradeList makes the insert fail in the driver, whose
// own text must come through.
const Refusal kRefusals[] = {
    {"UnknownCard", 99, Before::Nothing, "卡号 99 未开户。"},
    {"DestroyedAccount", kDestroyedCard, Before::Nothing, "卡号 123 没有有效账户。"},
    {"ClosedConnection", kCard, Before::CloseConnection, "数据库连接未打开。"},
    {"DatabaseError", kCard, Before::DropTradeList, nullptr},
};

class TradeStoreRefusal : public ::testing::TestWithParam<std::tuple<Db, Refusal>>,
                          protected StoreFixture {
  protected:
    void SetUp() override { Start(std::get<0>(GetParam())); }
    void TearDown() override { Stop(); }
};

TEST_P(TradeStoreRefusal, ReportsWhyAndStoresNothing) {
    const Refusal& refusal = std::get<1>(GetParam());
    if (refusal.before == Before::CloseConnection)
        connection_.Call(&IConnection::Close);
    if (refusal.before == Before::DropTradeList)
        Exec("DROP TABLE TradeList");

    const std::string description = SaveFailure(MakeRecord({.card = refusal.card}).get());
    if (refusal.description) {
        EXPECT_EQ(description, refusal.description);
    } else {
        EXPECT_FALSE(description.empty());
        // A driver error must not carry the opening text that the card refusals share.
        EXPECT_EQ(description.find("卡号"), std::string::npos) << description;
        EXPECT_NE(description, "(no description)");
    }
    if (refusal.before == Before::CloseConnection) {
        // BeginTrans on the closed connection fails with the same not-open description as
        // SaveRecord.
        try {
            store_.Call(&ITradeStore::BeginTrans, nullptr);
            ADD_FAILURE() << "BeginTrans on a closed connection";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Description(), "数据库连接未打开。");
        }
    }
    // With TradeList dropped there is no table left to count.
    if (refusal.before != Before::DropTradeList) {
        EXPECT_EQ(Count("TradeList"), "0");
    }
}

// An insert that writes no row and reports no error: a database trigger (SQLite) or rule
// (PostgreSQL) dropping it, or the goods insert's own check for a stored entry. Only the row
// under the record's key makes it one stored already; else the record is not in the database,
// and the caller's rollback undoes what the record wrote before.
struct Unwritten {
    const char* name;
    const char* sqlite;    // the database's silent drop; nullptr: none
    const char* postgres;  // the same as a rule
    bool goods;            // the goods record with two entries, else a consumption
    bool bookedBefore;     // the same record booked and committed first
    HRESULT hr;            // S_OK: booked
    const char* description;
    const char* rows;  // rows of the record's table afterwards
};

void PrintTo(const Unwritten& c, std::ostream* os) {
    *os << c.name;
}

// The description expected when an insert wrote no row and no stored record was found under its
// key.
constexpr char kNotWritten[] =
    "数据库未保存该交易记录：插入未写入任何行，也未找到已入库的同一记录。";

// StoredAlready and GoodsStoredAlready book and commit first, then expect the refusal and the
// first booking's rows (1, or 2 entries). DroppedForTheCard has no row under the key, so it
// expects E_TRADESTORE_NOT_WRITTEN. RepeatDroppedSilently has the row, so it counts as stored
// already.
const Unwritten kUnwritten[] = {
    {"Booked", nullptr, nullptr, false, false, S_OK, "", "1"},
    {"StoredAlready", nullptr, nullptr, false, true, cardsys::E_TRADESTORE_DUPLICATE,
     "该交易记录已入库。", "1"},
    {"GoodsStoredAlready", nullptr, nullptr, true, true, cardsys::E_TRADESTORE_DUPLICATE,
     "该交易记录已入库。", "2"},
    {"DroppedForTheCard",
     "CREATE TRIGGER DropCard BEFORE INSERT ON TradeList WHEN NEW.CARDNO = 4000000001 "
     "BEGIN SELECT RAISE(IGNORE); END",
     "CREATE RULE DropCard AS ON INSERT TO tradelist WHERE NEW.cardno = 4000000001 "
     "DO INSTEAD NOTHING",
     false, false, cardsys::E_TRADESTORE_NOT_WRITTEN, kNotWritten, "0"},
    // The first entry is written, the second dropped: the rollback takes the first back.
    {"GoodsEntryDropped",
     "CREATE TRIGGER DropEntry BEFORE INSERT ON TradeGoods WHEN NEW.ENTRYNO = 2 "
     "BEGIN SELECT RAISE(IGNORE); END",
     "CREATE RULE DropEntry AS ON INSERT TO tradegoods WHERE NEW.entryno = 2 DO INSTEAD NOTHING",
     true, false, cardsys::E_TRADESTORE_NOT_WRITTEN, kNotWritten, "0"},
    // A database that drops a repeated trade silently instead of refusing it.
    {"RepeatDroppedSilently",
     "CREATE TRIGGER DropRepeat BEFORE INSERT ON TradeList WHEN EXISTS (SELECT 1 FROM "
     "TradeList WHERE CARDNO = NEW.CARDNO AND STREAMNUM = NEW.STREAMNUM) "
     "BEGIN SELECT RAISE(IGNORE); END",
     "CREATE RULE DropRepeat AS ON INSERT TO tradelist WHERE EXISTS (SELECT 1 FROM tradelist t "
     "WHERE t.cardno = NEW.cardno AND t.streamnum = NEW.streamnum) DO INSTEAD NOTHING",
     false, true, cardsys::E_TRADESTORE_DUPLICATE, "该交易记录已入库。", "1"},
};

class TradeStoreUnwritten : public ::testing::TestWithParam<std::tuple<Db, Unwritten>>,
                            protected StoreFixture {
  protected:
    void SetUp() override { Start(std::get<0>(GetParam())); }
    void TearDown() override { Stop(); }
};

TEST_P(TradeStoreUnwritten, IsStoredAlreadyOnlyWithTheRowUnderItsKey) {
    const Unwritten& c = std::get<1>(GetParam());
    // Installs this database's silent drop before anything is booked; a null text means none.
    if (const char* drop = std::get<0>(GetParam()) == Db::Sqlite ? c.sqlite : c.postgres)
        Exec(drop);
    const ComPtr<ITradeRecord> record =
        c.goods ? MakeGoods(GoodsReply({{0x01, 0x01, 0x2C}, {0x02, 0x00, 0x05}})) : MakeRecord({});
    // Booking first uses its own committed transaction, so the row under the key exists before the
    // tested save.
    if (c.bookedBefore)
        Book(record.get());

    // As the console books: one transaction, rolled back on a failure.
    store_.Call(&ITradeStore::BeginTrans, nullptr);
    HRESULT hr = S_OK;
    std::string description;
    try {
        store_.Call(&ITradeStore::SaveRecord, record.get());
        store_.Call(&ITradeStore::CommitTrans);
    } catch (const _com_error& e) {
        hr = e.Error();
        description = e.Description();
        // Rolling back on failure takes back any goods entry written before the dropped one, which
        // is why GoodsEntryDropped expects 0 rows.
        store_.Call(&ITradeStore::RollbackTrans);
    }
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(Count(c.goods ? "TradeGoods" : "TradeList"), c.rows);
}

// Test names are the database name, or, for the combined suites, the database and the case name
// joined by an underscore, such as Sqlite_DroppedForTheCard.
INSTANTIATE_TEST_SUITE_P(Databases, TradeStoreTest, ::testing::Values(Db::Sqlite, Db::Postgres),
                         [](const auto& info) { return DbName(info.param); });

INSTANTIATE_TEST_SUITE_P(Databases, TradeStoreUnwritten,
                         ::testing::Combine(::testing::Values(Db::Sqlite, Db::Postgres),
                                            ::testing::ValuesIn(kUnwritten)),
                         [](const auto& info) {
                             return DbName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Databases, TradeStoreRefusal,
                         ::testing::Combine(::testing::Values(Db::Sqlite, Db::Postgres),
                                            ::testing::ValuesIn(kRefusals)),
                         [](const auto& info) {
                             return DbName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
