// ECMA-167 1/7.3: the 12-byte timestamp of file entries and descriptors.
#ifndef EDITABLEISO_UDF_TIMESTAMP_H
#define EDITABLEISO_UDF_TIMESTAMP_H

#include "udf/le.h"

#include <stdint.h>

namespace dravik {
namespace udf {

struct timestamp {
    // Field offsets.
    static constexpr unsigned typetz = 0; // Uint16: type (bits 12-15), zone (bits 0-11, minutes)
    static constexpr unsigned year = 2;   // Int16
    static constexpr unsigned month = 4, day = 5, hour = 6, minute = 7, second = 8;
    static constexpr unsigned centis = 9, hundredsofmicros = 10, micros = 11;
    static constexpr unsigned size = 12;

    uint16_t tz;   // type 1 (local time) and the offset from UTC in minutes
    int16_t yr;
    byte mon, dy, hr, min, sec, cs, hus, us;

    // Reads the 12 bytes at p.
    static timestamp read(const byte* p);
    // Writes the 12 bytes at p.
    void write(byte* p) const;
    // Returns true when the fields are a date of 1/7.3 (month 1-12, day
    // 1-31, hour < 24, minute < 60, second < 60, sub-second fields < 100,
    // zone within +-1440 minutes or unspecified -2047).
    bool sound() const;
};

} // namespace udf
} // namespace dravik

#endif
