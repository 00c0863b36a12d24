// A label value of the Prometheus text exposition, for the survey and the collection metrics.
#pragma once

#include <string>

// `value` with backslash, double quote and line break escaped, and each control character and
// each run of bytes that are not UTF-8 replaced by U+FFFD.
std::string PrometheusLabel(const std::string& value);
