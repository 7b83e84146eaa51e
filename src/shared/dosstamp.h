// DOS date and time words taken apart, shared by the reader (the getters'
// date and time) and arcscan (the description's words as it shows them).
// Header-only and private: it is not installed with the library.
#pragma once

#include <cstdint>

namespace shared {

// The fields as stored, with no range check: a month of 0 or 13, or a
// second of 62, passes through.
struct DosStamp {
    int year = 1980, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// date: bits 15-9 years since 1980, 8-5 month, 4-0 day; time: bits 15-11
// hour, 10-5 minute, 4-0 seconds / 2.
constexpr DosStamp DecodeDosStamp(std::uint16_t date, std::uint16_t time) {
    DosStamp stamp;
    stamp.year = (date >> 9) + 1980;
    stamp.month = (date >> 5) & 0x0F;
    stamp.day = date & 0x1F;
    stamp.hour = time >> 11;
    stamp.minute = (time >> 5) & 0x3F;
    stamp.second = (time & 0x1F) * 2;
    return stamp;
}

}  // namespace shared
