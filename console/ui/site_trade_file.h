// The file "采集交易记录 → 到文件..." keeps the records of every chosen terminal in: one CSV row
// per record with its line and address, vktm's trade columns after them. Records are added to
// what the file holds already (they are gone from the terminals once kept), each whole or not
// at all (record_file_writer.h), and each is on the disk before Keep returns. The lines'
// threads share one file.
#pragma once

#include <QString>
#include <mutex>
#include <string>

#include "record_file_writer.h"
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
    // Writes the record's row and makes it durable; false with `why` set when it is not, and
    // the file then holds what it held before.
    bool Keep(const std::string& line, int address, const ResultFields& trade, std::string& why);
    // Closes the file; empty when every record given to Keep is kept, else why not (the
    // first failure's reason).
    std::string Close();

    // line, addr, then the names of a trade result's fields.
    static QStringList Columns();

  private:
    std::mutex mutex_;
    RecordFileWriter writer_{"\r\n"};
    bool open_ = false;
    std::string failed_;  // why the first record that was not kept was not
};
