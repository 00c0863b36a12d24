/*
 * Reads a selection from one table of a Jet file through libmdb and streams it to a ReplyWriter.
 * The constructor opens the file and its table catalog. Select finds the table, resolves the
 * output and condition columns and writes the names. It then fetches each row, cracks it again,
 * filters it by equality tests and writes the chosen cells, which Cells decodes into variants.
 * Every failure throws DbError.
 */
#include "jet_file.h"

#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cstring>

#include "backend.h"
#include "jet_values.h"

namespace dbaccess::jet {
namespace {

// The table definition owns the columns mdb_read_columns reads into it.
struct TableFreer {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableFreer>;

// Strings returned by mdb_col_to_string are released with g_free through this deleter.
struct GFreer {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreer>;

// Row offsets and memo lengths carry flags in their top bits.
constexpr int kRowOffsetMask = 0x1FFF;
constexpr guint32 kMemoLengthMask = 0x3FFFFFFF;

MdbColumn* ColumnAt(MdbTableDef* table, unsigned i) {
    return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
}

// These are the column types Cells can turn into a value; Select refuses any other type among
// output or condition columns before reading a row.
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

// Takes ownership of libmdb's converted string and frees it on return; a null result becomes empty
// text.
_variant_t Text(char* converted) {
    GText owned(converted);
    return _variant_t::Text(owned ? owned.get() : "");
}

// Compares names after Folded on both sides; the first match wins, and no match throws DbError
// naming the table.
unsigned ColumnIndex(MdbTableDef* table, const std::string& name) {
    auto wanted = Folded(name);
    for (unsigned i = 0; i < table->num_cols; ++i)
        if (Folded(ColumnAt(table, i)->name) == wanted)
            return i;
    throw DbError("no column named '" + name + "' in table '" + table->name + "'");
}

// One column value of the row libmdb has just cracked.
struct Cells {
    MdbHandle* mdb;
    std::size_t fileSize;
    const std::string& path;

    _variant_t operator()(MdbTableDef* table, unsigned index, const MdbField& field) const {
        MdbColumn* col = ColumnAt(table, index);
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
                // Room for the whole memo converted to UTF-8 (at most 3 bytes per stored byte); a
                // length beyond the file's own size is damage, not a memo.
                std::size_t room = MDB_BIND_SIZE;
                // Values shorter than the 4-byte length word keep the default bind size. Example:
                // a stored length of 1000 gives room max(MDB_BIND_SIZE, 3016).
                if (bytes.size() >= 4) {
                    guint32 stored = static_cast<guint32>(mdb_get_int32(mdb->pg_buf, field.start));
                    std::size_t length = stored & kMemoLengthMask;
                    if (length > fileSize)
                        throw DbError("a memo value of table '" + std::string(table->name) +
                                      "' in '" + path + "' is longer than the file");
                    room = std::max(room, length * 3 + 16);
                }
                mdb_set_bind_size(mdb, room);
                auto text =
                    Text(mdb_col_to_string(mdb, mdb->pg_buf, field.start, MDB_MEMO, field.siz));
                // Restored at once so that later text and memo columns convert with the default
                // bind size.
                mdb_set_bind_size(mdb, MDB_BIND_SIZE);
                return text;
            }
            // The raw bytes, copied into a 0-based vector of VT_UI1.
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
                // Remaining types are decoded from the bytes by DecodeFixed, with the column's
                // scale passed along.
                return DecodeFixed(col->col_type, bytes, col->col_scale);
        }
    }
};

}  // namespace

struct JetFile::Handle {
    ~Handle() {
        if (mdb)
            mdb_close(mdb);
    }
    MdbHandle* mdb = nullptr;
};

JetFile::JetFile(const std::string& openPath, std::string shownPath, std::size_t fileSize)
    : handle_(std::make_unique<Handle>()), path_(std::move(shownPath)), fileSize_(fileSize) {
    handle_->mdb = mdb_open(openPath.c_str(), MDB_NOFLAGS);
    // handle_ is already constructed, so when a throw leaves this constructor, its Handle still
    // closes a file that did open.
    if (!handle_->mdb)
        throw DbError("libmdb cannot read the Jet file '" + path_ + "'");
    if (!mdb_read_catalog(handle_->mdb, MDB_TABLE))
        throw DbError("cannot read the table catalog of the Jet file '" + path_ + "'");
}

// Defaulted here, where Handle is complete, as std::unique_ptr needs that to delete it.
JetFile::~JetFile() = default;

void JetFile::Select(const Selection& selection, ReplyWriter& out) {
    MdbHandle* mdb = handle_->mdb;
    TablePtr table;
    auto wanted = Folded(selection.table);
    // The !table test stops the scan at the first catalog entry that is a table with the folded
    // name.
    for (guint i = 0; i < mdb->num_catalog && !table; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || Folded(entry->object_name) != wanted)
            continue;
        table.reset(mdb_read_table(entry));
        if (!table || !mdb_read_columns(table.get()))
            throw DbError("cannot read the definition of table '" + selection.table + "' in '" +
                          path_ + "'");
    }
    if (!table)
        throw DbError("no table named '" + selection.table + "' in the Jet file '" + path_ + "'");
    MdbTableDef* t = table.get();

    std::vector<unsigned> outputs;
    // With no named columns every column is output, in table order; named ones may repeat.
    if (selection.columns.empty()) {
        for (unsigned i = 0; i < t->num_cols; ++i)
            outputs.push_back(i);
    } else {
        for (const auto& name : selection.columns)
            outputs.push_back(ColumnIndex(t, name));
    }
    std::vector<std::string> names;
    for (unsigned i : outputs) {
        MdbColumn* col = ColumnAt(t, i);
        // All output columns are checked before any name is written, so a refused type fails
        // before any output.
        if (!Decodable(col->col_type))
            throw DbError("column '" + std::string(col->name) + "' of table '" + t->name +
                          "' has a type (" + std::to_string(col->col_type) +
                          ") that cannot be read");
        names.emplace_back(col->name);
    }

    struct Test {
        unsigned column;
        const VARIANT* value;
    };
    std::vector<Test> tests;
    for (const auto& c : selection.conditions) {
        unsigned i = ColumnIndex(t, c.column);
        MdbColumn* col = ColumnAt(t, i);
        if (!Decodable(col->col_type) || !Comparable(col->col_type, c.value.vt))
            throw DbError("data type mismatch: column '" + std::string(col->name) +
                          "' cannot be compared with the value given for it");
        tests.push_back({i, &c.value});
    }
    out.Names(names);

    const Cells Cell{mdb, fileSize_, path_};
    // Sized to every table column and indexed by column number, since both tests and outputs look
    // fields up by table index.
    std::vector<MdbField> fields(t->num_cols);
    std::vector<_variant_t> row(outputs.size());
    mdb_rewind_table(t);
    unsigned long read = 0;
    while (mdb_fetch_row(t)) {
        ++read;
        // libmdb reports NULL and empty text alike; cracking the row again tells them apart.
        int start = 0;
        size_t size = 0;
        // cur_row has already moved past the fetched row, hence the − 1; the mask strips the flag
        // bits from the row's offset.
        if (mdb_find_row(mdb, static_cast<int>(t->cur_row) - 1, &start, &size) != 0 ||
            mdb_crack_row(t, start & kRowOffsetMask, size, fields.data()) < 0)
            throw DbError("a row of table '" + std::string(t->name) + "' in '" + path_ +
                          "' cannot be read");
        // Every condition must hold; the first mismatch drops the row, and with no conditions
        // every row is written.
        bool selected = true;
        for (const auto& test : tests) {
            if (!Equal(Cell(t, test.column, fields[test.column]), *test.value)) {
                selected = false;
                break;
            }
        }
        if (!selected)
            continue;
        for (std::size_t k = 0; k < outputs.size(); ++k)
            row[k] = Cell(t, outputs[k], fields[outputs[k]]);
        out.Row(row);
    }
    // libmdb ends the scan quietly at a page it cannot read, so a short count is damage.
    if (read != t->num_rows)
        throw DbError("table '" + std::string(t->name) + "' in '" + path_ + "' should hold " +
                      std::to_string(t->num_rows) + " rows, but " + std::to_string(read) +
                      " can be read");
    // End is written only after the count check; a DbError thrown earlier leaves main to write
    // Error instead.
    out.End();
}

}  // namespace dbaccess::jet
