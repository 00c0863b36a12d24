// Ties a loaded component library to the type library it handed out.
#pragma once

#include "runtime/typeinfo.h"

// When `lib` is one of this runtime's type library objects, it takes over `handle` (from
// dlopen) and closes it when its last reference goes; false otherwise.
bool TypeLibHoldModule(ITypeLib* lib, void* handle);
