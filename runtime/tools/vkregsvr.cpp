// vkregsvr [-u] [-s] LIBRARY.so...: registers (or with -u unregisters) component libraries
// by calling their DllRegisterServer / DllUnregisterServer.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/activation.h"
#include "runtime/bstr.h"
#include "runtime/errorinfo.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vkregsvr [-u] [-s] LIBRARY.so...\n"
                 "  -u  unregister instead of register\n"
                 "  -s  silent on success\n");
}

// The description the library installed with its failure, if any.
std::string ErrorText() {
    // Returns an empty string when no error info is set or the description cannot be read; the
    // info is released and the description freed on each path.
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR text = nullptr;
    std::string description;
    if (SUCCEEDED(info->GetDescription(&text)))
        description = Utf8FromBstr(text);
    SysFreeString(text);
    info->Release();
    return description;
}

bool Process(const char* library, bool unregister, bool silent) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    char full[PATH_MAX];
    // The path is resolved first so messages and dlopen both use the absolute file name.
    if (!::realpath(library, full)) {
        std::fprintf(stderr, "vkregsvr: %s: library not found: %s\n", library,
                     std::strerror(errno));
        return false;
    }
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // during the entry call.
    void* handle = ::dlopen(full, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "vkregsvr: %s: cannot load library: %s\n", full, ::dlerror());
        return false;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, entry));
    bool ok = false;
    if (!fn) {
        std::fprintf(stderr, "vkregsvr: %s: export %s missing\n", full, entry);
    } else {
        // Clears leftover error info so ErrorText reports only what this entry point set.
        SetErrorInfo(0, nullptr);
        HRESULT hr = fn();
        ok = SUCCEEDED(hr);
        if (!ok) {
            std::string text = ErrorText();
            std::fprintf(stderr, "vkregsvr: %s: %s failed with 0x%08X%s%s\n", full, entry,
                         static_cast<unsigned>(hr), text.empty() ? "" : ": ", text.c_str());
        } else if (!silent) {
            std::printf("vkregsvr: %s: %s succeeded\n", full, entry);
        }
    }
    ::dlclose(handle);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    std::vector<const char*> libraries;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // After "--", arguments starting with '-' are taken as library names; a lone "-" is always
        // a library name because of the size check.
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "-u") {
            unregister = true;
        } else if (options && arg == "-s") {
            silent = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "vkregsvr: unknown option %s\n", argv[i]);
            Usage();
            return 2;
        } else {
            libraries.push_back(argv[i]);
        }
    }
    // Exit code 2 means bad usage, 1 that some library failed, 0 that all succeeded.
    if (libraries.empty()) {
        Usage();
        return 2;
    }
    CoInitialize(nullptr);
    bool ok = true;
    for (const char* library : libraries)
        ok = Process(library, unregister, silent) && ok;
    CoUninitialize();
    return ok ? 0 : 1;
}
