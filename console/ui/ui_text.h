// Small conversions between the widgets' texts and the presenters' values.
#pragma once

#include <QDateTime>
#include <QString>
#include <string>

#include "runtime/types.h"

inline QString Qt8(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string Std8(const QString& text) {
    return text.toStdString();
}
// The object name of the control with this identifier ("c1012"), so tests can find it.
inline QString ControlName(int id) {
    return QStringLiteral("c%1").arg(id);
}
// A field read as a signed decimal integer; empty or unconvertible text gives 0. Only for what
// the window shows (the device beside a port number): a command's fields go through
// FieldReader, which refuses such text.
int FieldInt(const QString& text);
// A local date and time as an automation date.
DATE AutomationDate(const QDateTime& value);
