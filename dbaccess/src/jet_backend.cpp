// Jet 4 files, read-only through libmdb; selections are evaluated here.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "jet_header.h"
#include "jet_sql.h"
#include "jet_values.h"

namespace dbaccess {
namespace {

struct HandleCloser {
    void operator()(MdbHandle* h) const { mdb_close(h); }
};
using HandlePtr = std::unique_ptr<MdbHandle, HandleCloser>;

// The table definition owns the columns mdb_read_columns reads into it.
struct TableFreer {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableFreer>;

struct GFreer {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreer>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Row offsets and memo lengths carry flags in their top bits.
constexpr int kRowOffsetMask = 0x1FFF;
constexpr guint32 kMemoLengthMask = 0x3FFFFFFF;

// The text Jet itself gives for a wrong database password; it names neither password.
constexpr const char* kInvalidPassword = "不是有效的密码。";

MdbColumn* ColumnAt(MdbTableDef* table, unsigned i) {
    return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
}

bool Decodable(int type) {
    switch (type) {
        case MDB_BOOL:
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT:
        case MDB_COMPLEX:
        case MDB_MONEY:
        case MDB_FLOAT:
        case MDB_DOUBLE:
        case MDB_DATETIME:
        case MDB_NUMERIC:
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
        case MDB_BINARY:
            return true;
        default:
            return false;
    }
}

class JetBackend final : public Backend {
  public:
    JetBackend(std::string path, HandlePtr mdb) : path_(std::move(path)), mdb_(std::move(mdb)) {}

    long Execute(const std::string&, std::span<const VARIANT>) override { ReadOnly(); }
    void BeginTrans() override { ReadOnly(); }
    void CommitTrans() override { ReadOnly(); }
    void RollbackTrans() override { ReadOnly(); }
    // Reading a local file is bounded by its size; there is nothing to wait for.
    void SetCommandTimeout(long) override {}

    ResultSet Query(const std::string& source, long commandType,
                    std::span<const VARIANT> params) override {
        switch (commandType) {
            case adCmdText:
            case adCmdUnknown:
                return Run(jet::ParseSelection(source, params));
            case adCmdTable:
                if (!params.empty())
                    throw DbError("a table opened by name takes no parameters");
                return Run(jet::TableSelection(source));
            case adCmdStoredProc:
                throw DbError("Jet file '" + path_ + "' has no stored procedures to run");
            default:
                throw DbError("unknown command type " + std::to_string(commandType));
        }
    }

  private:
    [[noreturn]] void ReadOnly() const {
        throw DbError("Jet file '" + path_ +
                      "' is open read-only: statements that change data and transactions are "
                      "not supported");
    }

    TablePtr OpenTable(const std::string& name) {
        auto wanted = jet::Folded(name);
        for (guint i = 0; i < mdb_->num_catalog; ++i) {
            auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb_->catalog, i));
            if (entry->object_type != MDB_TABLE || jet::Folded(entry->object_name) != wanted)
                continue;
            TablePtr table(mdb_read_table(entry));
            if (!table || !mdb_read_columns(table.get()))
                throw DbError("cannot read the definition of table '" + name + "' in '" + path_ +
                              "'");
            return table;
        }
        throw DbError("no table named '" + name + "' in the Jet file '" + path_ + "'");
    }

    static unsigned ColumnIndex(MdbTableDef* table, const std::string& name) {
        auto wanted = jet::Folded(name);
        for (unsigned i = 0; i < table->num_cols; ++i)
            if (jet::Folded(ColumnAt(table, i)->name) == wanted)
                return i;
        throw DbError("no column named '" + name + "' in table '" + table->name + "'");
    }

    ResultSet Run(const jet::Selection& selection) {
        TablePtr table = OpenTable(selection.table);
        MdbTableDef* t = table.get();

        std::vector<unsigned> outputs;
        if (selection.columns.empty()) {
            for (unsigned i = 0; i < t->num_cols; ++i)
                outputs.push_back(i);
        } else {
            for (const auto& name : selection.columns)
                outputs.push_back(ColumnIndex(t, name));
        }
        ResultSet result;
        for (unsigned i : outputs) {
            MdbColumn* col = ColumnAt(t, i);
            if (!Decodable(col->col_type))
                throw DbError("column '" + std::string(col->name) + "' of table '" + t->name +
                              "' has a type (" + std::to_string(col->col_type) +
                              ") that cannot be read");
            result.names.emplace_back(col->name);
        }

        struct Test {
            unsigned column;
            const VARIANT* value;
        };
        std::vector<Test> tests;
        for (const auto& c : selection.conditions) {
            unsigned i = ColumnIndex(t, c.column);
            MdbColumn* col = ColumnAt(t, i);
            if (!Decodable(col->col_type) || !jet::Comparable(col->col_type, c.value.vt))
                throw DbError("data type mismatch: column '" + std::string(col->name) +
                              "' cannot be compared with the value given for it");
            tests.push_back({i, &c.value});
        }

        std::vector<MdbField> fields(t->num_cols);
        mdb_rewind_table(t);
        while (mdb_fetch_row(t)) {
            // libmdb reports NULL and empty text alike; cracking the row again tells them apart.
            int start = 0;
            size_t size = 0;
            if (mdb_find_row(mdb_.get(), static_cast<int>(t->cur_row) - 1, &start, &size) != 0 ||
                mdb_crack_row(t, start & kRowOffsetMask, size, fields.data()) < 0)
                throw DbError("a row of table '" + std::string(t->name) + "' in '" + path_ +
                              "' cannot be read");
            bool selected = true;
            for (const auto& test : tests) {
                if (!jet::Equal(Cell(t, test.column, fields[test.column]), *test.value)) {
                    selected = false;
                    break;
                }
            }
            if (!selected)
                continue;
            auto& row = result.rows.emplace_back();
            row.reserve(outputs.size());
            for (unsigned i : outputs)
                row.push_back(Cell(t, i, fields[i]));
        }
        return result;
    }

    _variant_t Cell(MdbTableDef* table, unsigned index, const MdbField& field) {
        MdbColumn* col = ColumnAt(table, index);
        MdbHandle* mdb = mdb_.get();
        // A yes/no column keeps its value in the null mask and is never NULL.
        if (col->col_type == MDB_BOOL)
            return _variant_t::Of(VT_BOOL, !field.is_null);
        if (field.is_null) {
            _variant_t null;
            null.vt = VT_NULL;
            return null;
        }
        std::span<const unsigned char> bytes(mdb->pg_buf + field.start,
                                             static_cast<std::size_t>(field.siz));
        switch (col->col_type) {
            case MDB_TEXT:
            case MDB_REPID:
                return Text(
                    mdb_col_to_string(mdb, mdb->pg_buf, field.start, col->col_type, field.siz));
            case MDB_MEMO: {
                // Room for the whole memo converted to UTF-8 (at most 3 bytes per stored byte).
                std::size_t room = MDB_BIND_SIZE;
                if (bytes.size() >= 4) {
                    guint32 stored = static_cast<guint32>(mdb_get_int32(mdb->pg_buf, field.start));
                    room = std::max(room, std::size_t{stored & kMemoLengthMask} * 3 + 16);
                }
                mdb_set_bind_size(mdb, room);
                auto text =
                    Text(mdb_col_to_string(mdb, mdb->pg_buf, field.start, MDB_MEMO, field.siz));
                mdb_set_bind_size(mdb, MDB_BIND_SIZE);
                return text;
            }
            case MDB_BINARY: {
                _variant_t v;
                v.vt = VT_ARRAY | VT_UI1;
                v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
                void* data = nullptr;
                if (!v.parray || FAILED(SafeArrayAccessData(v.parray, &data)))
                    throw DbError("out of memory reading a binary value");
                std::memcpy(data, bytes.data(), bytes.size());
                SafeArrayUnaccessData(v.parray);
                return v;
            }
            default:
                return jet::DecodeFixed(col->col_type, bytes, col->col_scale);
        }
    }

    static _variant_t Text(char* converted) {
        GText owned(converted);
        return _variant_t::Text(owned ? owned.get() : "");
    }

    std::string path_;
    HandlePtr mdb_;
};

}  // namespace

std::unique_ptr<Backend> OpenJet(const std::string& dataSource, const std::string& password) {
    if (dataSource.empty())
        throw DbError("no Jet file given (Data Source is empty)");
    std::vector<unsigned char> header(jet::kHeaderSize);
    {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(dataSource.c_str(), "rb"));
        if (!file)
            throw DbError("cannot open the Jet file '" + dataSource + "': " + std::strerror(errno));
        std::size_t got = std::fread(header.data(), 1, header.size(), file.get());
        if (std::ferror(file.get()))
            throw DbError("cannot read the Jet file '" + dataSource + "': " + std::strerror(errno));
        header.resize(got);
    }
    auto stored = jet::StoredPassword(header);
    if (!stored)
        throw DbError("'" + dataSource + "' is not a Jet 4 database file");
    if (*stored != Utf16FromUtf8(password))
        throw DbError(kInvalidPassword, E_ACCESSDENIED);

    HandlePtr mdb(mdb_open(dataSource.c_str(), MDB_NOFLAGS));
    if (!mdb)
        throw DbError("libmdb cannot read the Jet file '" + dataSource + "'");
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw DbError("cannot read the table catalog of the Jet file '" + dataSource + "'");
    return std::make_unique<JetBackend>(dataSource, std::move(mdb));
}

}  // namespace dbaccess
