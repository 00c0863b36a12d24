// A Jet 4 file read through libmdb. Only the reader process uses this: libmdb trusts the file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "jet_sql.h"
#include "jet_wire.h"

namespace dbaccess::jet {

class JetFile {
  public:
    // Opens `openPath`; `shownPath` is the name the messages give. Throws DbError.
    JetFile(const std::string& openPath, std::string shownPath, std::size_t fileSize);
    ~JetFile();

    // Writes the names and the selected rows to `out`; throws DbError.
    void Select(const Selection& selection, ReplyWriter& out);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
    std::size_t fileSize_;
};

}  // namespace dbaccess::jet
