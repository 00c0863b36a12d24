// The bytes between the console and its Jet reader process: the selection going in, the
// column names and rows (or the reader's own error) coming back. The reply is decoded as
// hostile input: the reader parses untrusted files and may have been subverted.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "backend.h"
#include "jet_contain.h"
#include "jet_sql.h"

namespace dbaccess::jet {

using Bytes = std::vector<unsigned char>;

std::vector<unsigned char> EncodeSelection(const Selection& selection);
// Throws DbError when the bytes are not a selection.
Selection DecodeSelection(std::span<const unsigned char> bytes);

// Builds a reply and hands it to `flush` in pieces of some kilobytes as it grows.
class ReplyWriter {
  public:
    explicit ReplyWriter(std::function<void(std::span<const unsigned char>)> flush);
    void Names(const std::vector<std::string>& names);
    void Row(std::span<const _variant_t> values);
    void Error(const std::string& description);  // ends the reply
    void End();                                  // ends the reply
    void Flush();

  private:
    void Grown();
    std::function<void(std::span<const unsigned char>)> flush_;
    Bytes buffer_;
    unsigned long rows_ = 0;
};

struct ReplyLimits {
    std::size_t rows = kMaxRows;
    std::size_t cells = kMaxCells;
    std::size_t columns = kMaxColumns;
    std::size_t fieldBytes = kMaxFieldBytes;
};

// The result a whole reply holds. Throws DbError with the reader's own description when it
// reported one, and with the damaged-file line when the bytes break the format or a limit.
ResultSet DecodeReply(std::span<const unsigned char> bytes, const ReplyLimits& limits = {});

}  // namespace dbaccess::jet
