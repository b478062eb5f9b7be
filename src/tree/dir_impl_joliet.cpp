// The Joliet twin of the primary tree: which Joliet directory holds the
// entries of which primary one, and the additions of the basic interface
// mirrored into it under the identifier's Joliet form.
#include "tree/dir_impl.h"

#include "store/store.h"
#include "iso/datetime.h"


namespace dravik {

namespace {

// Characters of a name at most, in a Joliet identifier.
const size_t jolietmax = 64;

// The ASCII name of a primary identifier: without its version and a
// trailing dot ("README.TXT;1" is README.TXT, "NOEXT.;1" is NOEXT).
std::string plain(const std::string& id)
{
    std::string n = id.substr(0, id.find(';'));
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    return n;
}

char fold(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A Joliet identifier (UCS-2 big-endian) folded to ASCII upper case, or
// empty when it holds a character outside ASCII.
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

// The Joliet identifier for the primary identifier id, or empty when it
// has none: a character Joliet forbids, or too long.
std::string jolietid(const std::string& id)
{
    const std::string n = plain(id);
    if (n.empty() || n.size() > jolietmax)
        return std::string();
    std::string j;
    for (char c : n) {
        if ((c & 0x80) || c < 0x20 || std::string("*/:;?\\").find(c) != std::string::npos)
            return std::string();
        j += '\0';
        j += c;
    }
    return j;
}

std::string foldedplain(const std::string& id)
{
    std::string n = plain(id);
    for (char& c : n)
        c = fold(c);
    return n;
}

} // namespace

bool dir_impl::mirrorfile(const char* id, const char* date, file_impl* f) noexcept
{
    try {
        const std::string jid = jolietid(id);
        if (jid.empty())
            return false;
        const std::string folded = foldedplain(id);
        for (const dirrec& r : recs)
            if (foldedjoliet(r.ident()) == folded)
                return false; // Windows would see two of one name
        checksize();
        checkroom(0);
        const dirtime t = parse_dirtime(date);
        const dirrec r(true, st->seqfunc(f), fconst(uint32_t(f->length())), t, jid);
        walkroom(1);
        entered(recs.insert(r).first);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

dir_impl* dir_impl::mirrordir(const char* id, const char* date) noexcept
{
    try {
        const std::string jid = jolietid(id);
        if (jid.empty())
            return nullptr;
        const std::string folded = foldedplain(id);
        for (const dirrec& r : recs)
            if (foldedjoliet(r.ident()) == folded)
                return nullptr;
        return newdir(jid, date);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace dravik
