/*
 * Exercises the registry store. RegistryKey is an in-memory tree of keys and values with
 * case-insensitive names, which RegistryToText and RegistryFromText turn into a bracketed, quoted
 * text form and back. The file-level calls keep that text in the file named by RegistryFilePath,
 * which follows TempRegistry or the VKTM_REGISTRY environment variable. RegistryUpdate runs a
 * callback on a parsed tree and writes only when the callback succeeds, while RegistryRead hands
 * out a shared, read-only snapshot. The cases cover round trips, malformed and oversized files,
 * changes made behind the reader's back, the default location, and several processes writing at
 * once.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/registry.h"
#include "support.h"

namespace {

// Returns the number of direct subkeys at path, or 0 when the key does not exist yet, so a read
// made before any writer has created Load counts zero instead of failing.
size_t CountSubkeys(const RegistryKey& root, std::string_view path) {
    const RegistryKey* key = root.Find(path);
    return key ? key->subkeys().size() : 0;
}

}  // namespace

TEST(RegistryText, RoundTripKeepsEscapesEmptyKeysAndUtf8) {
    RegistryKey root;
    // Create makes every missing key along the path and returns the last one.
    RegistryKey& cls = root.Create("HKEY_CLASSES_ROOT\\CLSID\\{AB}");
    cls.SetValue("", "Echo \"Class\"");
    cls.SetValue("Path", "C:\\dir\\x.so");
    cls.SetValue("Lines", "one\r\ntwo");
    cls.SetValue("中文", "测试错误。");
    cls.SetValue("Empty", "");
    // A key with no values, which the text form must still keep.
    root.Create("HKEY_CLASSES_ROOT\\CLSID\\{AB}\\Programmable");

    std::string text = RegistryToText(root);
    RegistryKey back;
    ASSERT_TRUE(RegistryFromText(text, back)) << text;
    // Parsing and then writing again must reproduce the text byte for byte, including quotes,
    // backslashes, CR LF and UTF-8 names and values.
    EXPECT_EQ(RegistryToText(back), text);
    RegistryKey* key = back.Find("HKEY_CLASSES_ROOT\\CLSID\\{AB}");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key->Value(""), "Echo \"Class\"");
    EXPECT_EQ(*key->Value("Path"), "C:\\dir\\x.so");
    EXPECT_EQ(*key->Value("Lines"), "one\r\ntwo");
    EXPECT_EQ(*key->Value("中文"), "测试错误。");
    EXPECT_EQ(*key->Value("Empty"), "");
    EXPECT_NE(back.Find("HKEY_CLASSES_ROOT\\CLSID\\{AB}\\Programmable"), nullptr);
}

TEST(RegistryText, NamesCompareWithoutCaseAndKeepFirstSpelling) {
    RegistryKey root;
    root.Create("HKEY_CLASSES_ROOT\\CLSID").SetValue("ThreadingModel", "Apartment");
    // Every part of this path differs only in case from keys already there, so no new root or
    // CLSID key is made. Only X is added, and its value lands on X, not on CLSID.
    root.Create("hkey_classes_root\\clsid\\X").SetValue("threadingmodel", "Both");
    RegistryKey* key = root.Find("HKEY_CLASSES_ROOT\\ClSiD");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->subkeys().size(), 1u);
    EXPECT_EQ(key->values().size(), 1u);
    // A stored name keeps the first spelling used, while lookups match any case.
    EXPECT_EQ(key->values().begin()->first, "ThreadingModel");
    EXPECT_EQ(*key->Value("THREADINGMODEL"), "Apartment");
    EXPECT_EQ(root.subkeys().begin()->first, "HKEY_CLASSES_ROOT");
    // Remove also ignores case and returns false when there is nothing left to remove.
    EXPECT_TRUE(root.Remove("HKEY_CLASSES_ROOT\\clsid\\x"));
    EXPECT_FALSE(root.Remove("HKEY_CLASSES_ROOT\\clsid\\x"));
}

TEST(RegistryText, RefusesMalformedText) {
    // Each text breaks one rule of the format: a value before any [key] header, an unknown escape,
    // an unclosed quote, a bare name, no equals sign, text after the value, and an unclosed
    // bracket.
    for (const char* text : {
             "@=\"value before any key\"\n",
             "[HKEY_CLASSES_ROOT\\A]\n\"Name\"=\"bad escape \\q\"\n",
             "[HKEY_CLASSES_ROOT\\A]\n\"Name\"=\"unterminated\n",
             "[HKEY_CLASSES_ROOT\\A]\nName=\"unquoted name\"\n",
             "[HKEY_CLASSES_ROOT\\A]\n\"Name\" \"missing equals\"\n",
             "[HKEY_CLASSES_ROOT\\A]\n@=\"x\" trailing\n",
             "[HKEY_CLASSES_ROOT\\A\n",
         }) {
        RegistryKey root;
        EXPECT_FALSE(RegistryFromText(text, root)) << text;
    }
}

TEST(RegistryRoots, AcceptShortAndFullNames) {
    EXPECT_EQ(RegistryRootName("HKCR"), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(RegistryRootName("hkey_classes_root"), "HKEY_CLASSES_ROOT");
    EXPECT_EQ(RegistryRootName("HKCU"), "HKEY_CURRENT_USER");
    EXPECT_EQ(RegistryRootName("HKLM"), "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(RegistryRootName("HKU"), "HKEY_USERS");
    EXPECT_EQ(RegistryRootName("HKCC"), "HKEY_CURRENT_CONFIG");
    // An unknown root gives an empty result rather than a name.
    EXPECT_FALSE(RegistryRootName("HKXX"));
}

TEST(RegistryFile, ConveniencesPersistThroughTheFile) {
    TempRegistry reg;
    // TempRegistry redirects the path the convenience functions use.
    EXPECT_EQ(RegistryFilePath(), reg.path());
    // RegistryGetValue gives an empty optional when the file or the key is absent.
    EXPECT_FALSE(RegistryGetValue("HKCR\\Nothing"));  // no file yet

    ASSERT_EQ(RegistrySetValue("HKCR\\VkTest.X\\CLSID", "", "{1}"), S_OK);
    // The key is spelled differently from the one just made, yet the value is written into it; the
    // value holds quotes and a backslash to exercise escaping in the file.
    ASSERT_EQ(RegistrySetValue("HKEY_CLASSES_ROOT\\vktest.x", "Note", "a \"b\" \\c"), S_OK);
    EXPECT_EQ(RegistryGetValue("HKEY_CLASSES_ROOT\\VkTest.X\\CLSID"), "{1}");
    EXPECT_EQ(RegistryGetValue("HKCR\\VkTest.X", "note"), "a \"b\" \\c");
    EXPECT_TRUE(RegistryKeyExists("HKCR\\VKTEST.X"));
    // The file stores the full root name and the first spelling of each key.
    EXPECT_NE(ReadWholeFile(reg.path()).find("[HKEY_CLASSES_ROOT\\VkTest.X\\CLSID]"),
              std::string::npos);

    EXPECT_EQ(RegistryDeleteTree("HKCR\\VkTest.X"), S_OK);
    // S_FALSE tells the caller there was nothing left to delete.
    EXPECT_EQ(RegistryDeleteTree("HKCR\\VkTest.X"), S_FALSE);
    EXPECT_FALSE(RegistryKeyExists("HKCR\\VkTest.X\\CLSID"));
    EXPECT_EQ(RegistrySetValue("HKXX\\A", "", "x"), E_INVALIDARG);
}

TEST(RegistryFile, FailedChangeOrUnreadableFileLeavesTheFileAlone) {
    TempRegistry reg;
    ASSERT_EQ(RegistrySetValue("HKCR\\Keep", "", "1"), S_OK);
    std::string before = ReadWholeFile(reg.path());
    // The callback changes the tree and then fails; the change is discarded and the file's bytes
    // stay the same.
    EXPECT_EQ(RegistryUpdate([](RegistryKey& root) {
                  root.Create("HKEY_CLASSES_ROOT\\Half");
                  return E_FAIL;
              }),
              E_FAIL);
    EXPECT_EQ(ReadWholeFile(reg.path()), before);

    // A file that does not parse is reported, never overwritten.
    { std::ofstream(reg.path(), std::ios::trunc) << "garbage\n"; }
    // An update reads the file first, so a file it cannot parse stops the update with a read error
    // before anything is written.
    EXPECT_EQ(RegistrySetValue("HKCR\\New", "", "x"), REGDB_E_READREGDB);
    EXPECT_EQ(ReadWholeFile(reg.path()), "garbage\n");
    std::shared_ptr<const RegistryKey> root;
    EXPECT_EQ(RegistryRead(root), REGDB_E_READREGDB);
}

// Reads share a parsed tree while the file stays as it was; every kind of change is seen.
TEST(RegistryFile, AReadSeesEveryChangeOfTheFile) {
    TempRegistry reg;
    // value_or turns an absent key or file into (none), which cannot be confused with an empty
    // default value.
    const auto value = [] { return RegistryGetValue("HKCR\\A", "").value_or("(none)"); };
    ASSERT_EQ(RegistrySetValue("HKCR\\A", "", "1"), S_OK);
    EXPECT_EQ(value(), "1");
    ASSERT_EQ(RegistrySetValue("HKCR\\A", "", "2"), S_OK);  // a new file renamed over it
    EXPECT_EQ(value(), "2");
    { std::ofstream(reg.path(), std::ios::trunc) << "[HKEY_CLASSES_ROOT\\A]\n@=\"three\"\n"; }
    EXPECT_EQ(value(), "three");  // the same file written over in place
    std::shared_ptr<const RegistryKey> kept;
    // kept holds a snapshot taken before the file is deleted.
    ASSERT_EQ(RegistryRead(kept), S_OK);
    std::filesystem::remove(reg.path());
    // With no file, new reads find no key.
    EXPECT_EQ(value(), "(none)");
    EXPECT_NE(kept->Find("HKEY_CLASSES_ROOT\\A"), nullptr);  // a snapshot stays whole
}

TEST(RegistryFile, UnwritableLocationIsAnError) {
    ::setenv("VKTM_REGISTRY", "/proc/vkrt-no-such-dir/classes.reg", 1);
    // VKTM_REGISTRY points into a directory that does not exist under /proc, so the write fails
    // and is reported as REGDB_E_WRITEREGDB.
    EXPECT_EQ(RegistrySetValue("HKCR\\A", "", "x"), REGDB_E_WRITEREGDB);
    ::unsetenv("VKTM_REGISTRY");
}

// An endless device or a huge file is refused after a bounded read, never read whole.
TEST(RegistryFile, OversizedFileIsAnError) {
    const TempRegistry reg;
    { std::ofstream(reg.path()) << ""; }
    // 9 << 20 is 9,437,184 bytes (9 MiB) of zeros, which the reader refuses as too large.
    ASSERT_EQ(::truncate(reg.path().c_str(), 9 << 20), 0);
    // /dev/zero never ends, so the call can only return if the read is bounded.
    for (const std::string& path : {reg.path(), std::string("/dev/zero")}) {
        ::setenv("VKTM_REGISTRY", path.c_str(), 1);
        std::shared_ptr<const RegistryKey> root;
        EXPECT_EQ(RegistryRead(root), REGDB_E_READREGDB) << path;
    }
    // An update refuses it too and leaves the file as it was.
    ::setenv("VKTM_REGISTRY", reg.path().c_str(), 1);
    EXPECT_EQ(RegistrySetValue("HKCR\\New", "", "x"), REGDB_E_READREGDB);
    // The refused update neither shrank nor rewrote the file.
    EXPECT_EQ(std::filesystem::file_size(reg.path()), 9u << 20);
}

TEST(RegistryFile, DefaultLocationIsBesideTheLibrary) {
    ::unsetenv("VKTM_REGISTRY");
    Dl_info info{};
    // dladdr names the shared object that contains RegistryFilePath; the default file is
    // share/vktm/classes.reg under that object's parent directory.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&RegistryFilePath), &info), 0);
    // canonical resolves symbolic links in the library's path before its parent directories are
    // taken.
    auto libDir = std::filesystem::canonical(info.dli_fname).parent_path();
    EXPECT_EQ(std::filesystem::path(RegistryFilePath()),
              (libDir.parent_path() / "share/vktm/classes.reg"));
}

// Writers in several processes each add keys in many small transactions while this process
// keeps reading: no write is lost and no reader ever sees a partial file.
TEST(RegistryFile, ConcurrentWritersLoseNothing) {
    TempRegistry reg;
    // 6 writers × 30 transactions × 3 keys gives 540 distinct keys under Load when no write is
    // lost.
    constexpr int kWriters = 6, kTransactions = 30, kKeysPerTransaction = 3;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // In the child, key names combine the writer, transaction and key numbers, so no two
        // transactions ever create the same key.
        if (pid == 0) {
            for (int t = 0; t < kTransactions; ++t) {
                HRESULT hr = RegistryUpdate([&](RegistryKey& root) {
                    for (int k = 0; k < kKeysPerTransaction; ++k)
                        root.Create("HKEY_CLASSES_ROOT\\Load\\W" + std::to_string(w) + "-T" +
                                    std::to_string(t) + "-K" + std::to_string(k))
                            .SetValue("", "x");
                    return S_OK;
                });
                // _exit ends the child without running the test framework's exit handlers; a
                // nonzero status marks a failed update.
                if (FAILED(hr))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }

    // Highest count seen so far; a count that drops would mean a reader saw a lost or partial
    // write.
    size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t running = children.size();
    // Poll until every writer has been reaped or 120 seconds have passed.
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        std::shared_ptr<const RegistryKey> root;
        ASSERT_EQ(RegistryRead(root), S_OK);
        size_t now = CountSubkeys(*root, "HKEY_CLASSES_ROOT\\Load");
        EXPECT_GE(now, seen);
        seen = now;
        for (pid_t& pid : children) {
            int status = 0;
            // WNOHANG reaps a finished child without blocking; its slot is set to 0 so it is
            // neither waited for again nor killed.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
                --running;
            }
        }
    }
    // Any writer still running after the deadline is killed and reaped, so no child outlives the
    // case.
    for (pid_t pid : children) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ASSERT_EQ(running, 0u) << "writers did not finish in time";

    std::shared_ptr<const RegistryKey> root;
    ASSERT_EQ(RegistryRead(root), S_OK);
    EXPECT_EQ(CountSubkeys(*root, "HKEY_CLASSES_ROOT\\Load"),
              size_t{kWriters * kTransactions * kKeysPerTransaction});
}
