// CSV records as the window writes them: UTF-8 text, RFC 4180 quoting, CR LF line ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A field with a comma, a quote or a line break in quotes, its quotes doubled; others as they
// are.
QString CsvField(const QString& text);
// The fields joined by commas, ending in CR LF.
QString CsvRecord(const QStringList& fields);
// A CSV file's bytes: a UTF-8 byte-order mark, without which spreadsheet programs read the
// Chinese headers in the local code page, then the text as UTF-8.
QByteArray CsvFileBytes(const QString& text);
