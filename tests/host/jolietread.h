// Both trees of an edited image as real readers see them (jolietread.py:
// pycdlib by Joliet, ISO 9660 and Rock Ridge paths, isoinfo -J, 7z), and
// what they should see: the source as the same reader sees it, with the
// edits made.
#ifndef EDITABLEISO_TESTS_HOST_JOLIETREAD_H
#define EDITABLEISO_TESTS_HOST_JOLIETREAD_H

#include "hostutil.h"

#include <map>
#include <string>
#include <vector>

namespace hosttest {

// Reader, then path, then "dir" or the SHA-256 of the file's contents.
typedef std::map<std::string, std::map<std::string, std::string> > views;

// What the readers see in the image at path; empty when one failed.
inline views readviews(const std::string& image, const std::string& work)
{
    bytes b;
    views v;
    if (run("/usr/bin/python3 " + q(JOLIETREAD) + " " + q(image) + " " + q(work), &b) != 0)
        return v;
    const std::string t = text(b);
    for (size_t at = 0; at < t.size();) {
        const size_t end = t.find('\n', at), tab1 = t.find('\t', at);
        const size_t tab2 = t.find('\t', tab1 + 1);
        if (end == std::string::npos || tab2 == std::string::npos || tab2 > end)
            return views();
        v[t.substr(at, tab1 - at)][t.substr(tab1 + 1, tab2 - tab1 - 1)] =
            t.substr(tab2 + 1, end - tab2 - 1);
        at = end + 1;
    }
    return v;
}

// The SHA-256 of b, as the readers report it.
inline std::string shaof(const bytes& b, const std::string& work)
{
    const std::string f = work + "/sha.in";
    bytes out;
    if (!writefile(f, b) || run("sha256sum " + q(f), &out) != 0 || out.size() < 64)
        return "";
    return text(out).substr(0, 64);
}

// One entry an edit made, took out ("-") or changed, under its Joliet
// path (also its Rock Ridge path) and its ISO 9660 path.
struct change {
    std::string joliet, iso, value;
};

// The views of the source with the changes made: the Joliet paths for the
// readers of Joliet and Rock Ridge, the ISO 9660 paths for pycdlib-iso.
inline views expected(views v, const std::vector<change>& changes)
{
    for (views::value_type& r : v)
        for (const change& c : changes) {
            const std::string& p = r.first == "pycdlib-iso" ? c.iso : c.joliet;
            if (c.value == "-")
                r.second.erase(p);
            else
                r.second[p] = c.value;
        }
    return v;
}

// The entries where a and b differ, for a failure's message.
inline std::string differences(const std::map<std::string, std::string>& a,
                               const std::map<std::string, std::string>& b)
{
    std::string d;
    for (const auto& e : a) {
        const auto o = b.find(e.first);
        if (o == b.end() || o->second != e.second)
            d += "  " + e.first + " " + e.second + " / " + (o == b.end() ? "missing" : o->second) + "\n";
    }
    for (const auto& e : b)
        if (a.find(e.first) == a.end())
            d += "  " + e.first + " missing / " + e.second + "\n";
    return d;
}

} // namespace hosttest

#endif
