/*
 * Turns trade results into CSV rows of one shared file. Open writes the header through the record
 * writer and marks the file open. Keep fills the columns by field name, then writes and syncs the
 * row while holding the mutex. Close ends the file and reports the first failure. The open_ flag,
 * the writer and failed_ are touched only under the mutex, so the lines' threads can call Keep
 * together.
 */
#include "site_trade_file.h"

#include <QFile>
#include <variant>

#include "csv_text.h"

namespace {

// Any value that is not text, an integer or a flag gives an empty cell.
QString ValueText(const ResultValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto* number = std::get_if<int64_t>(&value))
        return QString::number(*number);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

}  // namespace

SiteTradeFile::~SiteTradeFile() {
    Close();
}

QStringList SiteTradeFile::Columns() {
    return {QStringLiteral("line"),    QStringLiteral("addr"),        QStringLiteral("type"),
            QStringLiteral("card"),    QStringLiteral("terminal"),    QStringLiteral("amount"),
            QStringLiteral("balance"), QStringLiteral("card_serial"), QStringLiteral("serial"),
            QStringLiteral("time"),    QStringLiteral("goods"),       QStringLiteral("status"),
            QStringLiteral("raw")};
}

std::string SiteTradeFile::Open(const QString& path) {
    const std::lock_guard lock(mutex_);
    if (auto failure = writer_.Open(QFile::encodeName(path).toStdString()))
        return failure->text;
    // The header now, so that a file that cannot take it is refused before any record.
    const QByteArray head = CsvFileBytes(CsvRecord(Columns()));
    if (auto failure = writer_.Write({}, std::string_view(head.constData(), head.size()))) {
        writer_.Close();
        return failure->text;
    }
    open_ = true;
    failed_.clear();
    return {};
}

bool SiteTradeFile::Keep(const std::string& line, int address, const ResultFields& trade,
                         std::string& why) {
    QStringList row{QString::fromStdString(line), QString::number(address)};
    const QStringList columns = Columns();
    // The first two cells, line and addr, are filled above; the others are looked up by field
    // name. A missing field leaves the cell empty, and when a name repeats, the last field wins.
    for (qsizetype i = 2; i < columns.size(); ++i) {
        QString text;
        for (const ResultField& field : trade.fields) {
            if (QString::fromStdString(field.name) == columns[i])
                text = ValueText(field.value);
        }
        row << text;
    }
    // The row is built before the lock is taken, so threads wait on each other only for the write.
    const std::lock_guard lock(mutex_);
    if (!open_) {
        why = "文件未打开";
        return false;
    }
    const QByteArray bytes = CsvRecord(row).toUtf8();
    auto failure = writer_.Write(std::string_view(bytes.constData(), bytes.size()));
    // Sync runs only after a good write, so true means the row has reached the disk.
    if (!failure)
        failure = writer_.Sync();
    if (!failure)
        return true;
    why = failure->text;
    // Only the first failure is kept for Close to report; later ones still reach the caller
    // through why.
    if (failed_.empty())
        failed_ = why;
    return false;
}

std::string SiteTradeFile::Close() {
    const std::lock_guard lock(mutex_);
    if (!open_)
        return {};
    open_ = false;
    const auto failure = writer_.Close();
    // A close failure is reported only when no record has failed before it.
    if (failed_.empty() && failure)
        failed_ = failure->text;
    return failed_;
}
