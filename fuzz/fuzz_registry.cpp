// The registry file reader and registrar scripts. The first byte picks the reader; a registry
// text that parses must print to a text that parses to the same print.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/registrar.h"
#include "runtime/registry.h"

namespace {

// The registry file lives in memory: VKTM_REGISTRY names it for the whole run.
int RegistryFile() {
    static const int fd = [] {
        const int fd = memfd_create("classes.reg", 0);
        if (fd < 0)
            std::abort();
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        setenv("VKTM_REGISTRY", path.c_str(), 1);
        return fd;
    }();
    return fd;
}

void CheckRoundTrip(const RegistryKey& root) {
    const std::string printed = RegistryToText(root);
    RegistryKey again;
    if (!RegistryFromText(printed, again) || RegistryToText(again) != printed)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 4;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    RegistryKey root;
    switch (mode) {
        case 0:
            if (RegistryFromText(text, root))
                CheckRoundTrip(root);
            break;
        case 1: {
            const int fd = RegistryFile();
            if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0)
                std::abort();
            std::shared_ptr<const RegistryKey> read;
            if (SUCCEEDED(RegistryRead(read)))
                CheckRoundTrip(*read);
            break;
        }
        default: {
            // Register, then unregister over what registration left.
            const RegistrarVariables variables{{"MODULE", "/opt/vktm/lib/libx.so"}};
            root.Create("HKEY_CLASSES_ROOT\\CLSID").SetValue("", "kept");
            if (SUCCEEDED(RegistrarApply(root, text, variables, mode == 2)))
                RegistrarApply(root, text, variables, mode != 2);
            CheckRoundTrip(root);
            break;
        }
    }
    return 0;
}
