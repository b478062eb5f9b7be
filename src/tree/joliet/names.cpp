#include "tree/joliet/names.h"

#include "iso/isoname.h"

#include <algorithm>

namespace dravik {
namespace joliet {

namespace {

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

std::string foldedjoliet(const std::string& j)
{
    std::string n;
    for (size_t i = 0; i + 1 < j.size(); i += 2) {
        if (j[i] != 0 || (j[i + 1] & 0x80))
            return std::string();
        n += fold(j[i + 1]);
    }
    return n;
}

std::string foldedplain(const std::string& id)
{
    std::string n = plainname(id);
    for (char& c : n)
        c = fold(c);
    return n;
}

std::string collision(const std::string& j)
{
    const std::string f = foldedjoliet(j);
    return f.empty() ? "\1" + j : "\0" + f;
}

bool decode(const std::string& s, std::vector<uint32_t>* out)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        const unsigned n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || s.size() - i <= n)
            return false;
        uint32_t u = n == 0 ? c : c & (0x3F >> n);
        for (unsigned k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            u = u << 6 | (s[i + k] & 0x3F);
        }
        out->push_back(u);
        i += n + 1;
    }
    return true;
}

std::vector<uint32_t> bytewise(const std::string& s)
{
    std::vector<uint32_t> u;
    for (char c : s)
        u.push_back(c & 0x80 ? uint32_t('_') : uint32_t(c));
    return u;
}

std::string folded(std::string j)
{
    for (size_t i = 0; i + 1 < j.size(); i += 2)
        if (j[i] == 0)
            j[i + 1] = fold(j[i + 1]);
    return j;
}

std::string ucs2(const std::vector<uint32_t>& u, size_t n)
{
    std::string j;
    for (size_t k = 0; k < u.size() && k < n; ++k) {
        j += char(u[k] >> 8);
        j += char(u[k] & 0xFF);
    }
    return j;
}

std::vector<uint32_t> cut(const std::vector<uint32_t>& u, size_t max, const std::string& suffix)
{
    std::vector<uint32_t> s = u;
    const size_t n = suffix.size();
    // Code points after the last '.', or all of u.
    const size_t lext = size_t(std::find(u.rbegin(), u.rend(), uint32_t('.')) - u.rbegin());
    if (u.size() + n <= max || lext == u.size() || lext + 1 == u.size() || lext == 0) {
        s.resize(std::min(s.size(), max - n));
        s.insert(s.end(), suffix.begin(), suffix.end());
        return s;
    }
    const size_t lname = u.size() - lext - 1, room = max - n - 1;
    const size_t keepext = lext <= 3 ? lext : lname + 3 < room ? room - lname : 3;
    s.assign(u.begin(), u.begin() + std::ptrdiff_t(room - keepext));
    s.insert(s.end(), suffix.begin(), suffix.end());
    s.insert(s.end(), u.begin() + std::ptrdiff_t(lname),
             u.begin() + std::ptrdiff_t(lname + 1 + keepext));
    return s;
}

std::vector<uint32_t> allowed(std::vector<uint32_t> u)
{
    for (uint32_t& c : u)
        if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 ||
            (c < 0x80 && std::string("*/:;?\\").find(char(c)) != std::string::npos))
            c = '_';
    return u;
}

} // namespace joliet
} // namespace dravik
