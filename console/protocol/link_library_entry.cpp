#include "link_library_entry.h"

#include <dlfcn.h>

#include "runtime/guid.h"
#include "runtime/registry.h"
#include "trelkon/interfaces.h"

void* LinkLibraryEntry(const char* name) {
    const auto path = RegistryGetValue("HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(CLSID_ComFrame) +
                                       "\\InprocServer32");
    if (!path || path->empty())
        return nullptr;
    // Never closed; opening it again only counts up the one handle.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    return ::dlsym(handle, name);
}
