// The whole contained read of an operation log: the header check here, libmdb in the reader
// process. Whatever the file, this process only ever sees rows or a DbError; the reader may
// crash, which is the contained outcome.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "backend.h"
#include "dbaccess/interfaces.h"

namespace {

const std::string& Scratch() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz-jet-XXXXXX";
        if (!::mkdtemp(dir))
            __builtin_trap();
        return std::string(dir) + "/oplog.mdb";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = Scratch();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        __builtin_trap();
    try {
        auto db = dbaccess::OpenJet(path, "plinthaven");
        auto result = db->Query("SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE",
                                adCmdText, {});
        for (const auto& row : result.rows)
            if (row.size() != result.names.size())
                __builtin_trap();
    } catch (const dbaccess::DbError& e) {
        if (*e.what() == '\0')
            __builtin_trap();
    }
    return 0;
}
