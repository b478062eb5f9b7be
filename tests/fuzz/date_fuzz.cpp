// libFuzzer target: the input, up to its first NUL, as a date text for
// parse_dirtime and parse_voltime. Each either returns or throws exactly
// std::invalid_argument; what both accept they must read alike.
#include "iso/datetime.h"

#include <stdexcept>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& text)
{
    fprintf(stderr, "date_fuzz: %s: \"%s\"\n", what, text.c_str());
    abort();
}

unsigned num(const unsigned char* b, int n)
{
    unsigned v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + unsigned(b[i] - '0');
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string t = text.substr(0, text.find('\0'));
    bool dirok = false, volok = false;
    dravik::dirtime d = {};
    dravik::voltime v = {};
    try {
        d = dravik::parse_dirtime(t.c_str());
        dirok = true;
    } catch (const std::invalid_argument&) {
    }
    try {
        v = dravik::parse_voltime(t.c_str());
        volok = true;
    } catch (const std::invalid_argument&) {
    }
    if (volok)
        for (int i = 0; i < 16; ++i)
            if (v.b[i] < '0' || v.b[i] > '9')
                fail("a volume date digit is not a digit", t);
    if (dirok) {
        if (!volok)
            fail("a directory date that is no volume date", t);
        const unsigned year = num(v.b, 4);
        if (year < 1900 || year > 2155 || d.b[0] != year - 1900)
            fail("the two years differ", t);
        for (int i = 1; i < 6; ++i)
            if (d.b[i] != num(v.b + 2 + 2 * i, 2))
                fail("a field differs between the two forms", t);
        if (d.b[1] < 1 || d.b[1] > 12 || d.b[2] < 1 || d.b[2] > 31 || d.b[3] > 23 ||
            d.b[4] > 59 || d.b[5] > 59)
            fail("a directory date field out of range", t);
        if (d.b[6] != v.b[16])
            fail("the two offsets differ", t);
        const int off = static_cast<signed char>(d.b[6]);
        if (off < -95 || off > 95)
            fail("an offset out of range", t);
    }
    return 0;
}
