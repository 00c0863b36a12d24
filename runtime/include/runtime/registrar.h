// Registrar scripts: the text form in which component libraries describe their registry keys.
//
//   HKCR
//   {
//       Trelkon.Frame.1 = s 'Frame Class'
//       {
//           CLSID = s '{BAC6C392-FD5A-4AFF-9D21-1F0867687916}'
//       }
//       NoRemove CLSID
//       {
//           ForceRemove {BAC6C392-...} = s 'Frame Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Root keys by full or short name; modifiers ForceRemove (replace on registration, remove on
// unregistration), NoRemove (kept on unregistration), Delete (removed on registration);
// `= s 'text'` sets the default value, `val Name = s 'text'` a named one (`d` takes a number,
// stored as its decimal text); quoted names ('...') may hold spaces and braces; '' inside a
// quoted string is one apostrophe; %NAME% is replaced from the variables (%% is one percent
// sign). Unregistration removes every key not marked NoRemove, whole.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtime/registry.h"

using RegistrarVariables = std::map<std::string, std::string, RegistryKey::LessNoCase>;

// Applies the whole script in one registry transaction; nothing changes when it fails.
// E_INVALIDARG for a syntax error or an unknown %VARIABLE%.
VKRT_API HRESULT RegistrarRun(std::string_view script, const RegistrarVariables& variables,
                              bool registering);
// The same on a tree in memory (what RegistrarRun applies inside its transaction).
VKRT_API HRESULT RegistrarApply(RegistryKey& root, std::string_view script,
                                const RegistrarVariables& variables, bool registering);
