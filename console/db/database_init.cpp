/*
 * Creates a SQLite database file from two schema scripts found relative to the program and fills
 * it in one transaction. Every statement of both scripts is read and split, and the ODBC driver is
 * checked, before anything on disk changes, so a missing piece leaves no file. The file must be
 * new or an existing empty regular file. On any later failure, undo deletes a file made here or
 * truncates the one found back to empty. InitDatabase returns 1 on success and 0 after logging why
 * it failed.
 */
#include "database_init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "ado_database.h"
#include "db_params.h"
#include "last_error.h"
#include "printf_text.h"

namespace fs = std::filesystem;

namespace {

// The schema files are a few kilobytes: anything larger is not one of them.
constexpr std::uintmax_t kScriptLimit = 1 << 20;

// The statements of a script: "--" comments dropped, split at each ';'.
std::vector<std::string> Statements(const std::string& script) {
    std::vector<std::string> statements;
    std::istringstream in(script);
    std::string line, current;
    while (std::getline(in, line)) {
        // Everything from the first "--" to the end of the line is dropped, wherever it appears.
        if (const size_t comment = line.find("--"); comment != std::string::npos)
            line.resize(comment);
        // Each ';' ends a statement, and the text after it on the same line starts the next one:
        // "A; B;" yields "A" and " B". Pieces made only of whitespace are dropped.
        for (size_t semicolon; (semicolon = line.find(';')) != std::string::npos;) {
            current += line.substr(0, semicolon);
            if (current.find_first_not_of(" \t\r\n") != std::string::npos)
                statements.push_back(current);
            current.clear();
            line.erase(0, semicolon + 1);
        }
        current += line + "\n";
    }
    // A last statement without a closing ';' is still kept.
    if (current.find_first_not_of(" \t\r\n") != std::string::npos)
        statements.push_back(current);
    return statements;
}

std::optional<std::string> ReadScript(const fs::path& file, std::string& why) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        why = ec ? ec.message() : "文件不存在";
        return std::nullopt;
    }
    // On an error, the ec message is what is reported, not "too large".
    if (fs::file_size(file, ec) > kScriptLimit || ec) {
        why = ec ? ec.message() : "文件过大";
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        why = "读取失败";
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

std::string SchemaFolder() {
    std::error_code ec;
    // Empty on failure, in which case the script names resolve against the current directory.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty())
        return {};
    return (program.parent_path() / VKTM_SCHEMA_FROM_BIN).lexically_normal().string();
}

int InitDatabase(const std::string& path, LogSink& log) {
    const auto say = [&](const std::string& line) {
        log.Append(line);
        return 0;
    };
    const fs::path folder = SchemaFolder();
    std::vector<std::string> statements;
    // Both scripts are read first; the demo script's statements follow the schema's in the one
    // list.
    for (const char* name : {"sqlite.sql", "demo-sqlite.sql"}) {
        std::string why;
        const auto script = ReadScript(folder / name, why);
        if (!script)
            return say(
                Format("找不到数据库表结构文件 %s：%s。", (folder / name).c_str(), why.c_str()));
        for (std::string& s : Statements(*script))
            statements.push_back(std::move(s));
    }
    std::error_code ec;
    if (!fs::exists(VKTM_SQLITE_ODBC_DRIVER, ec))
        return say(Format("未找到 SQLite 的 ODBC 驱动 %s：请安装 libsqliteodbc。",
                          VKTM_SQLITE_ODBC_DRIVER));

    // A new file, or an empty one (SQLite takes an empty file for an empty database).
    bool made = true;
    // O_EXCL makes creation fail with EEXIST instead of opening a file that already exists.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    } else {
        struct stat st {};
        if (errno != EEXIST)
            return say(Format("无法建立数据库文件 %s：%s", path.c_str(), std::strerror(errno)));
        // An existing file is taken only when it is a regular file of size zero; anything else is
        // left untouched.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
            return say(Format("%s 已存在且不是空文件，不覆盖：请换一个文件名，或先移走它。",
                              path.c_str()));
        made = false;
    }
    const auto undo = [&](const std::string& why) {
        // Nothing half made is left: a file made here goes, an empty one is emptied again.
        if (made)
            ::unlink(path.c_str());
        else
            ::truncate(path.c_str(), 0);
        return say(why);
    };
    // All statements run in one transaction, so a failure part way leaves none of them committed.
    CADODatabase database;
    if (!database.Open(std::string("Driver=") + ConnectionValue(VKTM_SQLITE_ODBC_DRIVER) +
                       ";Database=" + ConnectionValue(path)))
        return undo(LastError::Text());
    if (!database.BeginTrans())
        return undo(LastError::Text());
    for (const std::string& statement : statements) {
        if (!database.Execute(statement)) {
            // The reason is read before RollbackTrans runs, so the logged text is the one the
            // failing statement set.
            const std::string why = LastError::Text();
            database.RollbackTrans();
            return undo(why);
        }
    }
    if (!database.CommitTrans())
        return undo(LastError::Text());
    database.Close();
    log.Append(
        Format("已建立数据库 %s：表结构和演示数据（管理机 1000、串口 1 上的终端 1 即设备 "
               "501；4 个账户）。",
               path.c_str()));
    return 1;
}
