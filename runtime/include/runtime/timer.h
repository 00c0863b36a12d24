// Multimedia timer period: Linux sleeps and poll() are already millisecond-exact, so these
// keep the calls of the design and do nothing.
#pragma once

#include "runtime/types.h"

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
constexpr UINT TIMERR_NOERROR = 0;
constexpr UINT TIMERR_NOCANDO = 97;

VKRT_API UINT timeGetDevCaps(TIMECAPS* caps, UINT size);  // 1 .. 1000000 ms
VKRT_API UINT timeBeginPeriod(UINT period);               // TIMERR_NOCANDO for 0
VKRT_API UINT timeEndPeriod(UINT period);
