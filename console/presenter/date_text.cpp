/*
 * Formats automation dates either as locale text or as ISO 8601 text built from the converted
 * system time.
 */
#include "date_text.h"

#include "printf_text.h"
#include "runtime/datetime.h"

std::string DateText(DATE date) {
    return DateToLocaleText(date);
}

std::string IsoDateText(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return {};
    return Format("%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
}
