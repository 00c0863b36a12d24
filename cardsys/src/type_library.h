// The record component's type library, described for the runtime.
#pragma once

#include "runtime/typedesc.h"

namespace cardsys {

const TypeLibDescription& TypeLibrary();

}  // namespace cardsys
