// The class registry: a hierarchical key/value store (HKEY_CLASSES_ROOT and the other root
// keys a registrar script may name), persisted to one file.
//
// The file sits at $VKTM_REGISTRY when that is set, otherwise at
// <directory of the runtime library>/../share/vktm/classes.reg (one level further up when that
// directory sits in a lib/ folder, as /usr/lib/vktm does), so programs run from the build tree
// or from an install prefix share the registry that was filled there.
// Every change is one transaction: take an exclusive lock on "<file>.lock", read the file
// afresh, apply, write a temporary file and rename it over the old one. Readers see either
// the old or the new file, never a half-written one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/types.h"

// One key: named string values ("" is the default value) and subkeys. Names compare
// case-insensitively (ASCII), as registry names do; the spelling first stored is kept.
class RegistryKey {
  public:
    struct LessNoCase {
        using is_transparent = void;
        VKRT_API bool operator()(std::string_view a, std::string_view b) const;
    };
    using Values = std::map<std::string, std::string, LessNoCase>;
    using Subkeys = std::map<std::string, std::unique_ptr<RegistryKey>, LessNoCase>;

    VKRT_API RegistryKey* Find(std::string_view path);  // "A\\B\\C"; nullptr if absent
    const RegistryKey* Find(std::string_view path) const {
        return const_cast<RegistryKey*>(this)->Find(path);
    }
    VKRT_API RegistryKey& Create(std::string_view path);  // creates missing keys
    VKRT_API bool Remove(std::string_view path);          // whole subtree; false if absent
    VKRT_API const std::string* Value(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value) {
        values_[std::string(name)] = std::string(value);
    }
    bool RemoveValue(std::string_view name) { return values_.erase(std::string(name)) > 0; }
    const Values& values() const { return values_; }
    const Subkeys& subkeys() const { return subkeys_; }

  private:
    Values values_;
    Subkeys subkeys_;
};

// Root keys accept full names (HKEY_CLASSES_ROOT) and short ones (HKCR); the tree stores
// full names at the top level.
VKRT_API std::optional<std::string> RegistryRootName(std::string_view name);

// The registry file this process uses.
VKRT_API std::string RegistryFilePath();

// Runs `change` on the current tree under the lock; the tree is written back only when
// `change` returns a success code. REGDB_E_WRITEREGDB when the file cannot be written.
VKRT_API HRESULT RegistryUpdate(const std::function<HRESULT(RegistryKey& root)>& change);
// A snapshot of the tree (empty when the file does not exist yet). REGDB_E_READREGDB when the
// file cannot be read, does not parse or is larger than 8 MB. An unchanged file is parsed once
// per process and its snapshot shared.
VKRT_API HRESULT RegistryRead(std::shared_ptr<const RegistryKey>& root);

// Conveniences over the two above. Paths start with the root name, e.g.
// "HKEY_CLASSES_ROOT\\CLSID\\{...}\\InprocServer32" or "HKCR\\Trelkon.Frame".
VKRT_API std::optional<std::string> RegistryGetValue(std::string_view path,
                                                     std::string_view name = "");
VKRT_API HRESULT RegistrySetValue(std::string_view path, std::string_view name,
                                  std::string_view value);
VKRT_API bool RegistryKeyExists(std::string_view path);
VKRT_API HRESULT RegistryDeleteTree(std::string_view path);  // S_FALSE when absent

// Text form used by the file (also handy in tests and diagnostics).
VKRT_API std::string RegistryToText(const RegistryKey& root);
VKRT_API bool RegistryFromText(std::string_view text, RegistryKey& root);
