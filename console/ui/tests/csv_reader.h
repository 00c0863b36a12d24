// Reads CSV text back with libcsv, strictly, as a spreadsheet or script would read the
// window's files.
#pragma once

#include <csv.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <string>
#include <vector>

namespace uitest {

// Fields as one line for a failure message.
inline std::string Text(const QStringList& fields) {
    return fields.join(" | ").toStdString();
}

// The records of a CSV text, read strictly: a quoting fault is a parse error.
inline std::vector<QStringList> ReadCsv(const QByteArray& bytes) {
    struct Records {
        std::vector<QStringList> done;
        QStringList current;
    } records;
    const auto field = [](void* data, size_t size, void* to) {
        static_cast<Records*>(to)->current
            << QString::fromUtf8(static_cast<const char*>(data), static_cast<qsizetype>(size));
    };
    const auto end = [](int, void* to) {
        auto* r = static_cast<Records*>(to);
        r->done.push_back(r->current);
        r->current.clear();
    };
    csv_parser parser;
    EXPECT_EQ(csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI), 0);
    csv_set_space_func(&parser, [](unsigned char) { return 0; });  // blanks are data
    const size_t parsed = csv_parse(&parser, bytes.constData(), static_cast<size_t>(bytes.size()),
                                    field, end, &records);
    EXPECT_EQ(parsed, static_cast<size_t>(bytes.size())) << csv_strerror(csv_error(&parser));
    EXPECT_EQ(csv_fini(&parser, field, end, &records), 0);
    csv_free(&parser);
    return records.done;
}

// A CSV file as the window writes it: the UTF-8 byte-order mark a spreadsheet program needs,
// then the records.
inline std::vector<QStringList> ReadCsvFile(const QByteArray& bytes) {
    const QByteArray mark("\xEF\xBB\xBF");
    EXPECT_TRUE(bytes.startsWith(mark)) << "no UTF-8 byte-order mark";
    return ReadCsv(bytes.startsWith(mark) ? bytes.mid(mark.size()) : bytes);
}

}  // namespace uitest
