// Everything of the component runtime in one include.
#pragma once

#include "runtime/activation.h"
#include "runtime/bstr.h"
#include "runtime/classfactory.h"
#include "runtime/comerror.h"
#include "runtime/comptr.h"
#include "runtime/datetime.h"
#include "runtime/dispatch.h"
#include "runtime/errorinfo.h"
#include "runtime/guid.h"
#include "runtime/registrar.h"
#include "runtime/registry.h"
#include "runtime/safearray.h"
#include "runtime/timer.h"
#include "runtime/types.h"
#include "runtime/unknown.h"
#include "runtime/variant.h"
