#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vktm::sim {

// A wall-clock date and time with a full year, as terminals keep it.
struct CivilTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool Valid() const;
    bool operator==(const CivilTime&) const = default;
};

uint8_t ToBcd(int value);                  // two decimal digits, value mod 100
std::optional<int> FromBcd(uint8_t byte);  // none when a nibble is above 9

int DaysInMonth(int year, int month);

// Seconds since 1970-01-01 00:00 of a wall-clock time (no time zone applied) and back.
int64_t CivilToSeconds(const CivilTime& t);
CivilTime SecondsToCivil(int64_t seconds);

// The host's local wall-clock time at `now`, in the seconds of CivilToSeconds.
int64_t LocalSeconds(std::chrono::system_clock::time_point now);

}  // namespace vktm::sim
