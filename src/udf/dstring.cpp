/*
 * Converts names between UTF-8 and compressed unicode, one character at a time through utf8put and
 * utf8get. Decoding takes the character width from the leading ID byte; encoding builds both
 * widths at once and keeps the narrow one if it loses nothing.
 */
#include "udf/dstring.h"

namespace dravik {
namespace udf {

namespace {

void utf8put(unsigned c, std::string* out)
{
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// Reads one UTF-8 character of the BMP at s[*i]; false on a malformed one.
bool utf8get(const std::string& s, size_t* i, unsigned* c)
{
    const unsigned b = byte(s[*i]);
    // Gives the number of continuation bytes; 3 stands for a lead byte not taken here, a stray
    // continuation or a four-byte form.
    unsigned n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    if (n == 3 || *i + n >= s.size() + (n == 0))
        return false;
    // The mask keeps the lead's payload bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned v = n == 0 ? b : b & (0x3F >> n);
    for (unsigned k = 1; k <= n; ++k) {
        const unsigned t = byte(s[*i + k]);
        if ((t & 0xC0) != 0x80)
            return false;
        v = v << 6 | (t & 0x3F);
    }
    // Smallest value each length may carry, so overlong forms fail; surrogates fail too.
    const unsigned least[] = {0, 0x80, 0x800};
    if (v < least[n] || (v >= 0xD800 && v < 0xE000))
        return false;
    *i += n + 1;
    *c = v;
    return true;
}

} // namespace

bool cs0decode(const byte* p, size_t n, std::string* out)
{
    out->clear();
    if (n == 0)
        return true;
    const byte id = p[0];
    if (id == 8 || id == 254) {
        for (size_t i = 1; i < n; ++i)
            utf8put(p[i], out);
        return true;
    }
    if ((id != 16 && id != 255) || (n - 1) % 2 != 0)
        return false;
    for (size_t i = 1; i < n; i += 2)
        utf8put(unsigned(p[i]) << 8 | p[i + 1], out);
    return true;
}

bool cs0encode(const std::string& utf8, std::string* out)
{
    std::string wide(1, char(16)), narrow(1, char(8));
    bool fits8 = true;
    for (size_t i = 0; i < utf8.size();) {
        unsigned c;
        if (!utf8get(utf8, &i, &c))
            return false;
        fits8 = fits8 && c < 0x100;
        narrow.push_back(char(c));
        wide.push_back(char(c >> 8));
        wide.push_back(char(c));
    }
    out->swap(fits8 ? narrow : wide);
    return true;
}

bool dstringdecode(const byte* p, size_t size, std::string* out)
{
    // The last byte is the length, so size must be at least 1 and the text can use size - 1 bytes
    // at most.
    const size_t n = p[size - 1];
    if (n >= size)
        return false;
    return cs0decode(p, n, out);
}

} // namespace udf
} // namespace dravik
