/*
 * Converts a field's text to an integer through DialogInt, and a Qt date and time to an automation
 * date through a SYSTEMTIME.
 */
#include "ui_text.h"

#include "field_values.h"
#include "runtime/datetime.h"

int FieldInt(const QString& text) {
    return DialogInt(Std8(text));
}

DATE AutomationDate(const QDateTime& value) {
    const QDate d = value.date();
    const QTime t = value.time();
    // Zero-initialised, so milliseconds and weekday stay 0 and any sub-second part of the time is
    // dropped.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(d.year());
    st.wMonth = static_cast<WORD>(d.month());
    st.wDay = static_cast<WORD>(d.day());
    st.wHour = static_cast<WORD>(t.hour());
    st.wMinute = static_cast<WORD>(t.minute());
    st.wSecond = static_cast<WORD>(t.second());
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}
