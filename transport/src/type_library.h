// The library's type library TRELKONLib: identities, help strings and the members of IFrame
// and IComFrame, from which IDispatch is served.
#pragma once

#include "runtime/typedesc.h"

namespace trelkon {

const TypeLibDescription& TrelkonTypeLibrary();

}  // namespace trelkon
