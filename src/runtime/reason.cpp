#include "runtime/reason.h"

#include "runtime/errors.h"

#include <new>
#include <stdexcept>

namespace dravik {

namespace {

// Appends s at *at, up to the end of r's text.
void put(reason& r, unsigned* at, const char* s)
{
    for (; *s && *at < reason::maxtext; ++s)
        r.text[(*at)++] = *s;
}

void putnum(reason& r, unsigned* at, uint64_t n)
{
    char digits[21];
    unsigned k = sizeof digits - 1;
    digits[k] = 0;
    do {
        digits[--k] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    put(r, at, digits + k);
}

} // namespace

reason because(int32_t code, const char* head, uint64_t n, const char* tail, uint64_t m,
               const char* tail2) noexcept
{
    reason r;
    r.code = code;
    unsigned at = 0;
    put(r, &at, head);
    if (n != nonum)
        putnum(r, &at, n);
    put(r, &at, tail);
    if (m != nonum)
        putnum(r, &at, m);
    put(r, &at, tail2);
    r.text[at] = 0;
    return r;
}

namespace {

// The standard exceptions the library throws with a fixed message, and
// the reason each one gives.
struct fixed {
    const char* message;
    int32_t code;
    const char* sentence;
};

const fixed fixedmessages[] = {
    {"bad lssize", ix_flags, "bad lssize: the sector size is below 2048 bytes"},
    {"getlbs: bad lb", ix_range, "getlbs: bad lb: the block lies past the image"},
    {"getlbs: bad lbcnt", ix_range, "getlbs: bad lbcnt: the blocks run past the image"},
    {"not enough space available in the image", ix_full,
     "not enough space available in the image (2^32 blocks at most)"},
    {"cannot parse date/time", ix_date,
     "cannot parse date/time (YYYY-MM-DDThh:mm:ss[.f](Z|+hh:mm|-hh:mm), years 1900 to 2155 in a "
     "directory record)"},
    {"bad fid", ix_argument,
     "bad fid: an identifier of 1 to 221 bytes, in a record of at most 254 with its system use "
     "field"},
    {"no free identifier", ix_exists, "no free identifier for the name in the directory"},
    {"bad file size", ix_filesize,
     "bad file size: the reader gives a negative size, 4 GiB or more for one extent, or changed it"},
    {"file or directory already exists", ix_exists,
     "file or directory already exists (or the name is not 1 to 255 bytes without '/' or NUL, "
     "and neither . nor ..)"},
    {"the directory is too large", ix_full, "the directory is too large to grow (4 GiB of records)"},
    {"the directory is too deep", ix_full, "the directory is too deep (255 levels at most)"},
    {"too many directories", ix_full, "too many directories for the path tables (65535 at most)"},
    {"the file is too large", ix_filesize, "the file is too large for the block space"},
    {"boot image too large for a boot info table", ix_bootimage,
     "boot image too large for a boot info table (64 MiB at most)"},
    {"name too long for a file of several extents", ix_argument,
     "name too long for a file of several extents (its record has no room for a continuation "
     "area)"},
    {"no such file", ix_notfound, "no such file"},
    {"no such directory", ix_notfound, "no such directory"},
    {"the directory has no Joliet twin", ix_joliet,
     "the directory has no Joliet twin to make the edit in both trees"},
    {"the name has no Joliet form", ix_joliet, "the name has no Joliet form"},
    {"the file has no single Joliet record", ix_joliet,
     "the file has no single Joliet record to edit with it"},
};

bool same(const char* a, const char* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

reason frommessage(const char* what)
{
    for (const fixed& f : fixedmessages)
        if (same(f.message, what))
            return because(f.code, f.sentence);
    return because(ix_internal, "the library failed: ", nonum, what);
}

} // namespace

reason caught() noexcept
{
    try {
        throw;
    } catch (const reasoned& r) {
        return r.cause();
    } catch (const std::bad_alloc&) {
        return because(ix_memory, "memory ran out");
    } catch (const std::logic_error& e) { // invalid_argument, length_error
        return frommessage(e.what());
    } catch (const std::runtime_error& e) { // overflow_error
        return frommessage(e.what());
    } catch (const std::exception&) {
        // The standard exception itself: a reader of an added file failed.
        return because(ix_fileread, "a reader of an added file failed");
    } catch (...) {
        return because(ix_internal, "the library failed for a reason it did not record");
    }
}

} // namespace dravik
