/*
 * Converts a timestamp between its 12 recorded bytes and separate fields without judging them, so
 * odd values survive a read and write; sound() is the separate range test.
 */
#include "udf/timestamp.h"

namespace dravik {
namespace udf {

timestamp timestamp::read(const byte* p)
{
    timestamp t;
    t.tz = get16(p + typetz);
    t.yr = int16_t(get16(p + year));
    t.mon = p[month];
    t.dy = p[day];
    t.hr = p[hour];
    t.min = p[minute];
    t.sec = p[second];
    t.cs = p[centis];
    t.hus = p[hundredsofmicros];
    t.us = p[micros];
    return t;
}

void timestamp::write(byte* p) const
{
    put16(p + typetz, tz);
    put16(p + year, uint16_t(yr));
    p[month] = mon;
    p[day] = dy;
    p[hour] = hr;
    p[minute] = min;
    p[second] = sec;
    p[centis] = cs;
    p[hundredsofmicros] = hus;
    p[micros] = us;
}

bool timestamp::sound() const
{
    int zone = tz & 0x0FFF;
    // Extends the sign of the 12-bit zone: 0xFC4 is 4036, less 4096 gives -60 minutes, and 0x801
    // gives -2047.
    if (zone >= 0x800)
        zone -= 0x1000;
    const bool zoneok = zone == -2047 || (zone >= -1440 && zone <= 1440);
    return mon >= 1 && mon <= 12 && dy >= 1 && dy <= 31 && hr < 24 && min < 60 && sec < 60 &&
           cs < 100 && hus < 100 && us < 100 && zoneok;
}

} // namespace udf
} // namespace dravik
