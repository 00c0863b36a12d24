#include "site_trade_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <variant>

#include "csv_text.h"

namespace {

QString ValueText(const ResultValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto* number = std::get_if<int64_t>(&value))
        return QString::number(*number);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

std::string Failure(const char* what) {
    return std::string(what) + "：" + std::strerror(errno);
}

bool Write(FILE* file, const QByteArray& bytes) {
    return std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file) ==
           static_cast<size_t>(bytes.size());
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
    file_ = std::fopen(QFile::encodeName(path).constData(), "ab");
    if (!file_)
        return Failure("无法打开文件");
    struct stat st {};
    if (fstat(fileno(file_), &st) == 0 && st.st_size == 0 &&
        (!Write(file_, CsvFileBytes(CsvRecord(Columns()))) || std::fflush(file_) != 0)) {
        const std::string why = Failure("无法写入文件");
        std::fclose(file_);
        file_ = nullptr;
        return why;
    }
    return {};
}

bool SiteTradeFile::Keep(const std::string& line, int address, const ResultFields& trade,
                         std::string& why) {
    QStringList row{QString::fromStdString(line), QString::number(address)};
    const QStringList columns = Columns();
    for (qsizetype i = 2; i < columns.size(); ++i) {
        QString text;
        for (const ResultField& field : trade.fields) {
            if (QString::fromStdString(field.name) == columns[i])
                text = ValueText(field.value);
        }
        row << text;
    }
    const std::lock_guard lock(mutex_);
    if (!file_) {
        why = "文件未打开";
        return false;
    }
    if (!Write(file_, CsvRecord(row).toUtf8()) || std::fflush(file_) != 0 ||
        fsync(fileno(file_)) != 0) {
        why = Failure("无法写入文件");
        return false;
    }
    return true;
}

std::string SiteTradeFile::Close() {
    const std::lock_guard lock(mutex_);
    if (!file_)
        return {};
    const int closed = std::fclose(file_);
    file_ = nullptr;
    return closed == 0 ? std::string() : Failure("无法写入文件");
}
