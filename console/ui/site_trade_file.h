// The file "采集交易记录 → 到文件..." keeps the records of every chosen terminal in: one CSV row
// per record with its line and address, vktm's trade columns after them. Records are added to
// what the file holds already (they are gone from the terminals once kept), and each is on
// the disk before Keep returns. The lines' threads share one file.
#pragma once

#include <QString>
#include <cstdio>
#include <mutex>
#include <string>

#include "result_sink.h"

class SiteTradeFile {
  public:
    SiteTradeFile() = default;
    ~SiteTradeFile();
    SiteTradeFile(const SiteTradeFile&) = delete;
    SiteTradeFile& operator=(const SiteTradeFile&) = delete;

    // Opens `path` for adding; a new or empty file gets the byte-order mark and the header.
    // Empty when opened, else why not.
    std::string Open(const QString& path);
    // Writes the record's row and makes it durable; false with `why` set when it is not.
    bool Keep(const std::string& line, int address, const ResultFields& trade, std::string& why);
    // Closes the file; empty when everything written is kept, else why not.
    std::string Close();

    // line, addr, then the names of a trade result's fields.
    static QStringList Columns();

  private:
    std::mutex mutex_;
    FILE* file_ = nullptr;
};
