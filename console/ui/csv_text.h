// CSV records as the window writes them: UTF-8 text, RFC 4180 quoting, CR LF line ends.
#pragma once

#include <QString>
#include <QStringList>

// A field with a comma, a quote or a line break in quotes, its quotes doubled; others as they
// are.
QString CsvField(const QString& text);
// The fields joined by commas, ending in CR LF.
QString CsvRecord(const QStringList& fields);
