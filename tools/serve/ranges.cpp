#include "ranges.h"

#include <algorithm>
#include <cctype>

namespace editiso {

namespace {

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Parses 1*DIGIT; false when s is empty, has anything else, or overflows.
bool digits(const std::string& s, uint64_t* v)
{
    if (s.empty() || s.size() > 19)
        return false;
    *v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        *v = *v * 10 + uint64_t(c - '0');
    }
    return true;
}

// One range-spec: "first-last", "first-" or "-suffix". Returns false when
// malformed; *ok false when it is well formed but outside the length.
bool spec(const std::string& s, uint64_t size, byterange* r, bool* ok)
{
    const size_t dash = s.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string a = trim(s.substr(0, dash)), b = trim(s.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) { // suffix-range: the last b bytes
        if (!digits(b, &last))
            return false;
        *ok = last > 0 && size > 0;
        *r = {size > last ? size - last : 0, size - 1};
        return true;
    }
    if (!digits(a, &first) || (!b.empty() && !digits(b, &last)))
        return false;
    if (b.empty())
        last = UINT64_MAX;
    if (last < first)
        return false;
    *ok = first < size;
    *r = {first, last < size ? last : size - 1};
    return true;
}

} // namespace

rangeset parse_ranges(const std::string& header, uint64_t size, size_t max_ranges)
{
    rangeset out;
    const std::string h = trim(header);
    const size_t eq = h.find('=');
    if (eq == std::string::npos || trim(h.substr(0, eq)) != "bytes")
        return out;
    std::vector<byterange> kept;
    size_t count = 0;
    for (size_t at = eq + 1; at <= h.size();) {
        size_t comma = h.find(',', at);
        if (comma == std::string::npos)
            comma = h.size();
        const std::string part = trim(h.substr(at, comma - at));
        at = comma + 1;
        if (part.empty())
            continue; // empty list elements are allowed
        byterange r{};
        bool ok = false;
        if (!spec(part, size, &r, &ok) || ++count > max_ranges)
            return out;
        if (ok)
            kept.push_back(r);
    }
    if (count == 0)
        return out;
    out.what = kept.empty() ? rangeset::unsatisfiable : rangeset::partial;
    out.ranges = std::move(kept);
    return out;
}

void coalesce(rangeset* rs)
{
    std::vector<byterange>& r = rs->ranges;
    std::sort(r.begin(), r.end(),
              [](const byterange& a, const byterange& b) { return a.first < b.first; });
    std::vector<byterange> out;
    for (const byterange& x : r) {
        if (!out.empty() && x.first <= out.back().last + 1)
            out.back().last = std::max(out.back().last, x.last);
        else
            out.push_back(x);
    }
    r = std::move(out);
}

} // namespace editiso
