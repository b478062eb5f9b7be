// The two binary date forms of ISO 9660 and their one text form:
// YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm), nothing before or after.
#ifndef EDITABLEISO_ISO_DATETIME_H
#define EDITABLEISO_ISO_DATETIME_H

#include <stdint.h>

namespace dravik {

// 9.1.5: years since 1900, month, day, hour, minute, second, GMT offset in
// 15-minute intervals (signed).
struct dirtime {
    unsigned char b[7];
};

// 8.4.26.1: 16 ASCII digits (YYYYMMDDhhmmsscc) and the GMT offset byte.
struct voltime {
    unsigned char b[17];
};

// Parses text (NUL-terminated) into a directory record date; years 1900 to
// 2155, offsets from -12:00 to +13:00 (in 15-minute intervals, truncated
// toward zero: -48 to +52). Throws invalid_argument("cannot parse
// date/time") otherwise.
dirtime parse_dirtime(const char* text);

// Parses text into a volume descriptor date; years 0001 to 9999, offsets
// as parse_dirtime. Throws invalid_argument("cannot parse date/time")
// otherwise.
voltime parse_voltime(const char* text);

} // namespace dravik

#endif
