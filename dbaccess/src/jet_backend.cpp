// Jet 4 files, read-only. The header and password are checked here; everything libmdb does
// runs in the reader process (jet_reader.h), so a hostile file cannot take this process down.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "jet_contain.h"
#include "jet_header.h"
#include "jet_reader.h"
#include "jet_sql.h"
#include "jet_wire.h"
#include "translated.h"

namespace dbaccess {
namespace {

// The messages about the file are the program's own, in the user's language (translated.h).
std::string CannotRead(const std::string& path, const char* reason) {
    return TextFormat(_("cannot read the Jet file '%s': %s"), path.c_str(), reason);
}

// The text Jet itself gives for a wrong database password; it names neither password.
constexpr const char* kInvalidPassword = "不是有效的密码。";

class JetBackend final : public Backend {
  public:
    // Keeps `fd` open so that every query reads the file that was checked.
    JetBackend(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~JetBackend() override { ::close(fd_); }

    long Execute(const std::string&, std::span<const VARIANT>) override { ReadOnly(); }
    void BeginTrans() override { ReadOnly(); }
    void CommitTrans() override { ReadOnly(); }
    void RollbackTrans() override { ReadOnly(); }
    // The reader process has its own deadline (jet_contain.h).
    void SetCommandTimeout(long) override {}

    ResultSet Query(const std::string& source, long commandType,
                    std::span<const VARIANT> params) override {
        switch (commandType) {
            case adCmdText:
            case adCmdUnknown:
                return Run(jet::ParseSelection(source, params));
            case adCmdTable:
                if (!params.empty())
                    throw DbError("a table opened by name takes no parameters");
                return Run(jet::TableSelection(source));
            case adCmdStoredProc:
                throw DbError("Jet file '" + path_ + "' has no stored procedures to run");
            default:
                throw DbError("unknown command type " + std::to_string(commandType));
        }
    }

  private:
    [[noreturn]] void ReadOnly() const {
        throw DbError("Jet file '" + path_ +
                      "' is open read-only: statements that change data and transactions are "
                      "not supported");
    }

    ResultSet Run(const jet::Selection& selection) {
        auto reply =
            jet::RunReader({jet::ReaderProgram(), path_}, fd_, jet::EncodeSelection(selection));
        return jet::DecodeReply(reply);
    }

    std::string path_;
    int fd_;
};

}  // namespace

std::unique_ptr<Backend> OpenJet(const std::string& dataSource, const std::string& password) {
    if (dataSource.empty())
        throw DbError(_("no Jet file given (Data Source is empty)"));
    // Non-blocking, so that a FIFO in the file's place cannot hold the open.
    int fd = ::open(dataSource.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw DbError(TextFormat(_("cannot open the Jet file '%s': %s"), dataSource.c_str(),
                                 std::strerror(errno)));
    auto backend = std::make_unique<JetBackend>(dataSource, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw DbError(CannotRead(dataSource, std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
        throw DbError(CannotRead(dataSource, std::strerror(EISDIR)));
    if (!S_ISREG(st.st_mode))
        throw DbError(CannotRead(dataSource, _("not a regular file")));
    if (static_cast<unsigned long long>(st.st_size) > jet::kMaxFileBytes)
        throw DbError(jet::Damaged("文件过大"));

    std::vector<unsigned char> header(jet::kHeaderSize);
    ssize_t got;
    do {
        got = ::pread(fd, header.data(), header.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw DbError(CannotRead(dataSource, std::strerror(errno)));
    header.resize(static_cast<std::size_t>(got));
    auto stored = jet::StoredPassword(header);
    if (!stored)
        throw DbError(TextFormat(_("'%s' is not a Jet 4 database file"), dataSource.c_str()));
    if (*stored != Utf16FromUtf8(password))
        throw DbError(kInvalidPassword, E_ACCESSDENIED);
    // A cut-off file makes libmdb read past its end, which it reports only on its error output.
    if (static_cast<std::size_t>(st.st_size) % jet::kPageSize != 0)
        throw DbError(jet::Damaged("文件不完整"));
    return backend;
}

}  // namespace dbaccess
