// The class registry: tree operations, the file and its transactions.
#include "runtime/registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>

namespace {

// Folds only A-Z; bytes of multi-byte UTF-8 sequences pass through unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Splits "A\\B\\C" into its names; empty names (doubled or trailing separators) are skipped.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t cut = path.find('\\');
        std::string_view name = path.substr(0, cut);
        if (!name.empty())
            parts.push_back(name);
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

// "HKCR\\X\\Y" -> "HKEY_CLASSES_ROOT\\X\\Y"; nullopt for an unknown root.
std::optional<std::string> NormalizePath(std::string_view path) {
    size_t cut = path.find('\\');
    std::optional<std::string> root = RegistryRootName(path.substr(0, cut));
    if (!root)
        return std::nullopt;
    if (cut != std::string_view::npos)
        *root += path.substr(cut);
    return root;
}

}  // namespace

// Compares lowered bytes as unsigned, then puts the shorter string first. Thus "abc" sorts before
// "ABCD", and "Ab" and "aB" are equivalent, so a map ordered this way holds only one of them.
bool RegistryKey::LessNoCase::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char x = LowerAscii(a[i]), y = LowerAscii(b[i]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

// An empty path, or one made only of separators, returns this key itself.
RegistryKey* RegistryKey::Find(std::string_view path) {
    RegistryKey* key = this;
    for (std::string_view name : SplitPath(path)) {
        auto it = key->subkeys_.find(name);
        if (it == key->subkeys_.end())
            return nullptr;
        key = it->second.get();
    }
    return key;
}

// Missing keys along the path are created. Existing ones are reused whatever case they were stored
// in, keeping their stored spelling.
RegistryKey& RegistryKey::Create(std::string_view path) {
    RegistryKey* key = this;
    for (std::string_view name : SplitPath(path)) {
        auto it = key->subkeys_.find(name);
        if (it == key->subkeys_.end())
            it = key->subkeys_.emplace(std::string(name), std::make_unique<RegistryKey>()).first;
        key = it->second.get();
    }
    return *key;
}

// Erasing the map entry destroys the whole subtree. An empty path returns false instead of
// removing this key.
bool RegistryKey::Remove(std::string_view path) {
    std::vector<std::string_view> parts = SplitPath(path);
    if (parts.empty())
        return false;
    RegistryKey* parent = this;
    // Walks every name except the last; the last name is then looked up in the parent found.
    for (size_t i = 0; i + 1 < parts.size() && parent; ++i)
        parent = parent->Find(parts[i]);
    if (!parent)
        return false;
    auto it = parent->subkeys_.find(parts.back());
    if (it == parent->subkeys_.end())
        return false;
    parent->subkeys_.erase(it);
    return true;
}

// The returned pointer refers into values_ and is valid only while that value is unchanged.
const std::string* RegistryKey::Value(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

// Accepts either the short or the full name in any case and always returns the full name; for
// example, "hku" gives "HKEY_USERS".
std::optional<std::string> RegistryRootName(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kRoots[] = {
        {"HKCR", "HKEY_CLASSES_ROOT"},   {"HKCU", "HKEY_CURRENT_USER"},
        {"HKLM", "HKEY_LOCAL_MACHINE"},  {"HKU", "HKEY_USERS"},
        {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    for (const auto& [shortName, fullName] : kRoots)
        if (EqualNoCase(name, shortName) || EqualNoCase(name, fullName))
            return std::string(fullName);
    return std::nullopt;
}

// ---- File and transactions -------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// Owns one descriptor, with -1 meaning none. It closes the descriptor on Reset or destruction and
// cannot be copied.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(-1); }
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    void Swap(Fd& other) { std::swap(fd_, other.fd_); }

  private:
    int fd_;
};

// Far beyond any real registry; a device such as /dev/zero must not fill memory.
constexpr size_t kMaxRegistryBytes = 8u << 20;

// Reads what is left of an open file; a file above the bound is an error.
HRESULT ReadAll(int fd, std::string& data) {
    // Retries reads interrupted by signals. The size check comes before append, so data never
    // exceeds 8u << 20 bytes, which is 8 MiB.
    data.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return REGDB_E_READREGDB;
        if (n == 0)
            return S_OK;
        if (data.size() + static_cast<size_t>(n) > kMaxRegistryBytes)
            return REGDB_E_READREGDB;
        data.append(buf, static_cast<size_t>(n));
    }
}

// Reads the whole file; nullopt when it does not exist.
HRESULT ReadFile(const std::string& path, std::optional<std::string>& text) {
    // A missing file is success with no text. An existing empty file is success with an empty
    // string.
    text.reset();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? S_OK : REGDB_E_READREGDB;
    std::string data;
    const HRESULT hr = ReadAll(fd.get(), data);
    if (SUCCEEDED(hr))
        text = std::move(data);
    return hr;
}

// A missing file gives an empty tree. Unparsable text gives REGDB_E_READREGDB, which stops
// RegistryUpdate from writing.
HRESULT ReadTree(const std::string& path, RegistryKey& root) {
    std::optional<std::string> text;
    HRESULT hr = ReadFile(path, text);
    if (FAILED(hr))
        return hr;
    if (!text) {
        root = RegistryKey();
        return S_OK;
    }
    return RegistryFromText(*text, root) ? S_OK : REGDB_E_READREGDB;
}

// Loops over partial writes. A zero-byte write counts as failure so the loop cannot spin.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes a temporary file beside `path` and renames it over `path`.
HRESULT WriteTree(const std::string& path, const RegistryKey& root) {
    // The process id keeps temporary names of different processes apart. Writers within the
    // registry are ordered by the lock in RegistryUpdate.
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            return REGDB_E_WRITEREGDB;
        // fsync runs before the rename so the new name never refers to unwritten data.
        if (!WriteAll(fd.get(), RegistryToText(root)) || ::fsync(fd.get()) != 0) {
            ::unlink(tmp.c_str());
            return REGDB_E_WRITEREGDB;
        }
    }
    // rename replaces the file in one step, so a reader opens either the old file or the complete
    // new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return REGDB_E_WRITEREGDB;
    }
    // Make the rename itself durable.
    Fd dir(::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or sync the directory is ignored; the update has already taken effect.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return S_OK;
}

// Holds the exclusive lock on "<file>.lock" for one transaction.
class FileLock {
  public:
    // The lock is on a separate file because the registry file itself is replaced by rename, and a
    // lock on it would stay on the old inode.
    explicit FileLock(const std::string& path)
        : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_.get() < 0)
            return;
        int rc;
        do {
            // Blocks until the lock is free, retrying when a signal interrupts the wait.
            rc = ::flock(fd_.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        // If open or flock fails, locked_ stays false, and RegistryUpdate then returns
        // REGDB_E_WRITEREGDB.
        locked_ = rc == 0;
    }
    ~FileLock() {
        if (locked_)
            ::flock(fd_.get(), LOCK_UN);
    }
    bool locked() const { return locked_; }

  private:
    Fd fd_;
    bool locked_ = false;
};

}  // namespace

namespace {

// share/vktm/classes.reg beside the prefix this library was loaded from.
std::string RegistryBesideLibrary() {
    // dladdr on a function of this library gives the path of the loaded shared object. If that
    // fails, a relative "classes.reg" in the working directory is used.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RegistryFilePath), &info) == 0 || !info.dli_fname)
        return "classes.reg";
    std::error_code ec;
    // Path errors go into ec and are not checked. For example, /usr/lib/x86_64-linux-gnu/libx.so
    // moves up to /usr/lib, and so does /usr/lib/libx.so; both give /usr/share/vktm/classes.reg.
    fs::path libDir = fs::weakly_canonical(fs::absolute(info.dli_fname, ec), ec).parent_path();
    // Multiarch layouts (lib/x86_64-linux-gnu) and the installed private folder (lib/vktm)
    // keep the prefix one level further up.
    if (libDir.has_parent_path() && libDir.parent_path().filename() == "lib")
        libDir = libDir.parent_path();
    return (libDir.parent_path() / "share" / "vktm" / "classes.reg").lexically_normal().string();
}

// The last tree read and the file it came from, held open. Every component created reads the
// registry (each trade record collected creates one), so an unchanged file is parsed once.
// Writers rename a new file over the old one, which shows as another inode (the old one,
// held open, cannot be reused meanwhile); an edit in place shows in the size or the times.
class ReadCache {
  public:
    // A hit needs the same path, a held file and a matching stat, and hands out the shared tree
    // read earlier. Callers keep an old tree alive through their shared_ptr after the cache moves
    // on.
    HRESULT Read(const std::string& path, std::shared_ptr<const RegistryKey>& root) {
        std::lock_guard lock(mutex_);
        struct stat now {};
        if (file_.get() >= 0 && path_ == path && ::stat(path.c_str(), &now) == 0 &&
            Same(now, stat_)) {
            root = root_;
            return S_OK;
        }
        // The cache is cleared first, so a failed read leaves it empty and the next call reads
        // again.
        file_.Reset(-1);
        root_.reset();
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno != ENOENT)
                return REGDB_E_READREGDB;
            // A missing file is not cached, so every call tries to open it again.
            root = std::make_shared<const RegistryKey>();  // nothing registered yet
            return S_OK;
        }
        std::string text;
        auto fresh = std::make_shared<RegistryKey>();
        struct stat read {};
        // fstat runs on the descriptor before reading, so the stored stat describes exactly the
        // file whose text was parsed.
        if (::fstat(fd.get(), &read) != 0 || FAILED(ReadAll(fd.get(), text)) ||
            !RegistryFromText(text, *fresh)) {
            return REGDB_E_READREGDB;
        }
        file_.Swap(fd);
        path_ = path;
        stat_ = read;
        root_ = std::move(fresh);
        root = root_;
        return S_OK;
    }

  private:
    // Compares device, inode, size and nanosecond modification and change times.
    static bool Same(const struct stat& a, const struct stat& b) {
        const auto same_time = [](const timespec& x, const timespec& y) {
            return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
        };
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
    }

    std::mutex mutex_;
    Fd file_;
    std::string path_;
    struct stat stat_ {};
    std::shared_ptr<const RegistryKey> root_;
};

}  // namespace

// A non-empty VKTM_REGISTRY is checked on every call and wins. Otherwise the library-relative path
// is computed once.
std::string RegistryFilePath() {
    if (const char* env = std::getenv("VKTM_REGISTRY"); env && *env)
        return env;
    static const std::string beside = RegistryBesideLibrary();  // the library does not move
    return beside;
}

HRESULT RegistryRead(std::shared_ptr<const RegistryKey>& root) {
    // One cache is shared by all threads; its mutex serializes lookups.
    static ReadCache cache;
    try {
        return cache.Read(RegistryFilePath(), root);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The steps run in this order: create directories, lock, read, change, write. The change sees a
// tree read fresh under the lock rather than the cache, so concurrent updates do not drop each
// other's changes.
HRESULT RegistryUpdate(const std::function<HRESULT(RegistryKey& root)>& change) {
    try {
        std::string path = RegistryFilePath();
        std::error_code ec;
        fs::path parent = fs::path(path).parent_path();
        if (!parent.empty())
            fs::create_directories(parent, ec);
        FileLock lock(path);
        if (!lock.locked())
            return REGDB_E_WRITEREGDB;
        RegistryKey root;
        HRESULT hr = ReadTree(path, root);
        if (FAILED(hr))
            return hr;  // never overwrite a file we could not understand
        hr = change(root);
        // A failing change leaves the file untouched, even if it already modified `root`.
        if (FAILED(hr))
            return hr;
        HRESULT written = WriteTree(path, root);
        // A write failure takes precedence. Otherwise the change's own result is returned, so an
        // S_FALSE survives even though the file was rewritten.
        return FAILED(written) ? written : hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Read errors, unknown roots and missing keys or values all give nullopt. An empty name reads the
// default value.
std::optional<std::string> RegistryGetValue(std::string_view path, std::string_view name) {
    std::optional<std::string> full = NormalizePath(path);
    std::shared_ptr<const RegistryKey> root;
    if (!full || FAILED(RegistryRead(root)))
        return std::nullopt;
    const RegistryKey* key = root->Find(*full);
    const std::string* value = key ? key->Value(name) : nullptr;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

HRESULT RegistrySetValue(std::string_view path, std::string_view name, std::string_view value) {
    std::optional<std::string> full = NormalizePath(path);
    if (!full)
        return E_INVALIDARG;
    return RegistryUpdate([&](RegistryKey& root) {
        // Creates any missing keys along the path before setting the value.
        root.Create(*full).SetValue(name, value);
        return S_OK;
    });
}

bool RegistryKeyExists(std::string_view path) {
    std::optional<std::string> full = NormalizePath(path);
    std::shared_ptr<const RegistryKey> root;
    return full && SUCCEEDED(RegistryRead(root)) && root->Find(*full) != nullptr;
}

HRESULT RegistryDeleteTree(std::string_view path) {
    std::optional<std::string> full = NormalizePath(path);
    if (!full)
        return E_INVALIDARG;
    // Returns S_FALSE when there was nothing to remove; the file is rewritten in either case. A
    // bare root such as "HKCR" removes the whole root key.
    return RegistryUpdate([&](RegistryKey& root) { return root.Remove(*full) ? S_OK : S_FALSE; });
}
