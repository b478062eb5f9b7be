// The Joliet twin of the primary tree: which Joliet directory holds the
// entries of which primary one, the Joliet identifiers of additions, and
// the Joliet half of every edit, worked out before the primary tree
// changes and made with it, so that an edit is in both trees or in neither.
#include "tree/dir_impl.h"
#include "runtime/errors.h"
#include "tree/lookups.h"

#include "store/store.h"
#include "iso/datetime.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>


namespace dravik {

namespace {

// Characters of a name at most, in a Joliet identifier; of a tree
// mastered with longer ones (-joliet-long).
const size_t jolietmax = 64, jolietlong = 103;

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

std::string foldedplain(const std::string& id)
{
    std::string n = plain(id);
    for (char& c : n)
        c = fold(c);
    return n;
}

} // namespace

// What pairs a directory without files of its own (one that holds only
// directories, whose names the mastering tool may have mangled): the
// file extents of the whole tree below it. Made once, when first needed.
class dir_impl::holders {
public:
    holders(const dir_impl* primary, const dir_impl* joliet) : p(primary), j(joliet), made(false) {}

    // The child of the Joliet directory t that holds, at any depth, the
    // first file below the primary directory c with a nonempty extent
    // that one Joliet directory alone holds; null when there is none.
    const dir_impl* below(const dir_impl* c, const dir_impl* t)
    {
        make();
        std::vector<const dir_impl*> todo(1, c);
        while (!todo.empty()) {
            const dir_impl* d = todo.back();
            todo.pop_back();
            for (const dirrec& r : d->recs)
                if (!r.directory() && r.datalen() != 0) {
                    const auto h = at.find(r.srcextent());
                    if (h != at.end() && h->second)
                        return childof(t, h->second);
                }
            for (const dir_impl& s : d->subdirs)
                if (s.recs.empty() || !moved.count(s.recs.begin()->srcextent()))
                    todo.push_back(&s);
        }
        return nullptr;
    }

private:
    // The child of t that is a or holds it, or null.
    static const dir_impl* childof(const dir_impl* t, const dir_impl* a)
    {
        while (a && a->parentdir != t)
            a = a->parentdir;
        return a;
    }
    void make()
    {
        if (made)
            return;
        made = true;
        std::vector<const dir_impl*> todo(1, j);
        while (!todo.empty()) {
            const dir_impl* d = todo.back();
            todo.pop_back();
            for (const dirrec& r : d->recs)
                if (!r.directory() && r.datalen() != 0) {
                    const auto in = at.emplace(r.srcextent(), d);
                    if (!in.second && in.first->second != d)
                        in.first->second = nullptr; // several hold it
                }
            for (const dir_impl& s : d->subdirs)
                todo.push_back(&s);
        }
        // Directories relocated under rr_moved (Rock Ridge) are paired
        // where their placeholders stand, never as part of rr_moved.
        todo.assign(1, p);
        while (!todo.empty()) {
            const dir_impl* d = todo.back();
            todo.pop_back();
            for (const dirrec& r : d->recs)
                if (r.relocated() != 0)
                    moved.insert(r.relocated());
            for (const dir_impl& s : d->subdirs)
                todo.push_back(&s);
        }
    }

    const dir_impl* p;
    const dir_impl* j;
    bool made;
    std::map<uint32_t, const dir_impl*> at; // file extent: its Joliet directory, or null
    std::set<uint32_t> moved;              // source extents of relocated directories
};

void dir_impl::pairjoliet(dir_impl* j)
{
    twin = j;
    holders deep(this, j);
    std::vector<dir_impl*> todo(1, this);
    while (!todo.empty()) {
        dir_impl* d = todo.back();
        todo.pop_back();
        dir_impl* t = d->twin;
        for (const dirrec& r : t->recs)
            if (r.ident().size() > 2 * jolietmax)
                j->jolietlen = jolietlong;
        // The Joliet subdirectory holding each file extent.
        std::map<uint32_t, dir_impl*> byextent;
        for (dir_impl& c : t->subdirs)
            for (const dirrec& r : c.recs)
                if (!r.directory() && r.datalen() != 0 && r.srcextent() != 0)
                    byextent.emplace(r.srcextent(), &c);
        // The subdirectories, and those relocated elsewhere (under
        // rr_moved) whose Rock Ridge placeholder stands here: the Joliet
        // tree holds them at their real place.
        std::vector<dir_impl*> kids;
        for (dir_impl& c : d->subdirs)
            kids.push_back(&c);
        for (const dirrec& r : d->recs)
            if (r.relocated() != 0)
                if (dir_impl* moved = dirat(r.relocated()))
                    kids.push_back(moved);
        std::set<const dir_impl*> taken;
        std::map<std::string, dir_impl*> byname; // made when first needed
        for (dir_impl* cp : kids) {
            dir_impl& c = *cp;
            if (c.twin)
                continue;
            dir_impl* m = nullptr;
            for (const dirrec& r : c.recs) {
                std::map<uint32_t, dir_impl*>::const_iterator it;
                if (!r.directory() && r.datalen() != 0 &&
                    (it = byextent.find(r.srcextent())) != byextent.end()) {
                    m = it->second;
                    break;
                }
            }
            if (!m && !c.recs.empty())
                m = const_cast<dir_impl*>(deep.below(&c, t));
            if (!m) {
                // By name, where one Joliet subdirectory alone has it.
                if (byname.empty())
                    for (dir_impl& jc : t->subdirs) {
                        const std::string f = foldedjoliet(jc.myid);
                        if (!byname.emplace(f, &jc).second)
                            byname[f] = nullptr; // not alone
                    }
                const std::map<std::string, dir_impl*>::const_iterator it =
                    byname.find(foldedplain(c.myid));
                if (it != byname.end())
                    m = it->second;
            }
            if (m && taken.insert(m).second) {
                c.twin = m;
                todo.push_back(&c);
            }
        }
    }
}

namespace {

// What two Joliet identifiers that collide share: an ASCII one folded to
// upper case, any other as it is.
std::string collision(const std::string& j)
{
    const std::string f = foldedjoliet(j);
    return f.empty() ? "\1" + j : "\0" + f;
}

} // namespace

bool dir_impl::jolietholds(const std::string& j) const
{
    const std::string key = collision(j);
    if (slabwalk) { // as in findname
        for (const dirrec& r : recs)
            if (collision(std::string(r.ident())) == key)
                return true;
        return false;
    }
    const lookups::one& held = indexed(&lookups::joliet, [](const dirrec& r, std::string* exact,
                                                           std::string* loose) {
        *exact = std::string(r.ident());
        *loose = collision(*exact);
    });
    return held.anyunder(key);
}

namespace {

// The code points of the UTF-8 text s, or false for text that is not.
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

// The bytes of s, each one character; a byte outside ASCII has no UCS-2
// form of its own (it is no d-character, and no UTF-8 here) and becomes '_'.
std::vector<uint32_t> bytewise(const std::string& s)
{
    std::vector<uint32_t> u;
    for (char c : s)
        u.push_back(c & 0x80 ? uint32_t('_') : uint32_t(c));
    return u;
}

// The UCS-2 big-endian identifier j with ASCII letters folded to upper
// case (as Windows compares).
std::string folded(std::string j)
{
    for (size_t i = 0; i + 1 < j.size(); i += 2)
        if (j[i] == 0)
            j[i + 1] = fold(j[i + 1]);
    return j;
}

// UCS-2 big-endian of the code points u, at most n of them.
std::string ucs2(const std::vector<uint32_t>& u, size_t n)
{
    std::string j;
    for (size_t k = 0; k < u.size() && k < n; ++k) {
        j += char(u[k] >> 8);
        j += char(u[k] & 0xFF);
    }
    return j;
}

// The code points u with suffix (empty, or "_N" on a collision), at most
// max of them. A name that fits with the suffix takes it at its end; one
// that does not keeps its extension (after its last '.', neither its
// first nor its last character), as xorriso does: the part before the
// '.' is cut, the suffix ends that part, and an extension of more than
// three characters keeps only the room that part leaves, three at least.
std::vector<uint32_t> jolietcut(const std::vector<uint32_t>& u, size_t max,
                                const std::string& suffix)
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

} // namespace

std::string dir_impl::jolietname(const std::string& name) const
{
    std::vector<uint32_t> u;
    if (!decode(name, &u)) // not UTF-8: byte by byte, as an identifier
        return jolietform(bytewise(name));
    return jolietform(u);
}

std::string dir_impl::jolietform(std::vector<uint32_t> u) const
{
    if (u.empty())
        return std::string();
    // Outside UCS-2, control characters and those Joliet forbids: '_'.
    for (uint32_t& c : u)
        if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0x20 ||
            (c < 0x80 && std::string("*/:;?\\").find(char(c)) != std::string::npos))
            c = '_';
    const size_t max = root()->jolietlen;
    std::string j = ucs2(jolietcut(u, max, std::string()), max);
    if (!jolietholds(j))
        return j;
    // A suffix "_N" on a collision, the name cut to make room for it: the
    // lowest N whose form is free. An unedited directory is walked once
    // into a set; an edited one asks its index, from the lowest N that
    // may be free.
    std::set<std::string> held;
    if (slabwalk)
        for (const dirrec& r : recs)
            held.insert(collision(std::string(r.ident())));
    unsigned* from = slabwalk ? nullptr : &index().suffixes[collision(j)];
    for (unsigned k = from && *from ? *from : 1;; ++k) {
        if (k > 9999)
            return std::string();
        j = ucs2(jolietcut(u, max, "_" + std::to_string(k)), max);
        if (slabwalk ? held.count(collision(j)) == 0 : !jolietholds(j)) {
            if (from)
                *from = k;
            return j;
        }
    }
}

std::string dir_impl::jolietid(const std::string& id) const
{
    return jolietform(bytewise(plain(id)));
}

dir_impl* dir_impl::twinforedit() const
{
    // The root of a primary tree always has its twin when there is a
    // Joliet tree.
    if (!twin && root()->twin)
        throw std::invalid_argument("the directory has no Joliet twin");
    return twin;
}

dir_impl::mirror dir_impl::mirroradd(idform form, const std::string& text) const
{
    mirror m{twinforedit(), std::string(), {}};
    if (!twin)
        return m;
    m.jid = (twin->*form)(text);
    if (m.jid.empty())
        throw std::invalid_argument("the name has no Joliet form");
    return m;
}

dir_impl::mirror dir_impl::mirrorof(const std::vector<dirrecs::iterator>& old,
                                    const std::string& name) const
{
    mirror m{twinforedit(), std::string(), {}};
    if (!twin)
        return m;
    m.recs = twin->jolietrecords(old, name, std::string(old.front()->ident()));
    if (m.recs.empty())
        throw std::invalid_argument("the file has no single Joliet record");
    return m;
}

void dir_impl::mirrorput(const mirror& m, const char* date, file_impl* f)
{
    dir_impl* const j = m.at;
    if (!j)
        return;
    j->checksize();
    // Records of the extents besides the first may grow the directory.
    j->checkroom(uint32_t(f->length() >> 32) * j->geo->lbpersec);
    // A replacement's first record is the model: its identifier stays.
    const bool adding = m.recs.empty();
    dirrec model = adding ? dirrec(true, j->st->seqfunc(f), fconst(0), parse_dirtime(date), m.jid)
                          : *m.recs.front();
    if (!adding) {
        model.setextent(j->st->seqfunc(f), fconst(0), false);
        if (date)
            model.setdate(parse_dirtime(date));
    }
    const std::vector<dirrec> fresh = j->filerecs(model, f);
    j->walkroom(fresh.size());
    const std::vector<dirrecs::iterator> in = j->insertrecs(fresh);
    if (!adding) {
        j->swaprecs(in, m.recs);
        return;
    }
    for (dirrecs::iterator r : in)
        j->entered(r);
}

dir_impl* dir_impl::mirrordir(const mirror& m, const char* date)
{
    return m.at ? m.at->newdir(m.jid, date) : nullptr;
}

void dir_impl::mirrorremove(const mirror& m) noexcept
{
    dir_impl* const j = m.at;
    if (!j)
        return;
    j->catchup();
    // The record before the file's, which stand together (one
    // identifier); the self record always comes first.
    dirrecs::iterator before = std::prev(m.recs.front());
    while (std::find(m.recs.begin(), m.recs.end(), before) != m.recs.end())
        --before;
    for (dirrecs::iterator r : m.recs)
        j->erase(r);
    j->relayout(before, before);
}

std::vector<dir_impl::dirrecs::iterator>
dir_impl::jolietrecords(const std::vector<dirrecs::iterator>& old, const std::string& name,
                        const std::string& id) const
{
    // What the file is called here, as the mastering tool or an addition
    // named it: its name, or its identifier's, in UCS-2, case aside.
    std::vector<uint32_t> u;
    if (!decode(name, &u))
        u = bytewise(name);
    const size_t max = root()->jolietlen;
    // Cut as this system cuts, keeping the extension, or at max characters
    // as genisoimage does.
    const std::vector<uint32_t> v = bytewise(plain(id));
    const std::string forms[] = {folded(ucs2(jolietcut(u, max, std::string()), max)),
                                 folded(ucs2(u, max)),
                                 folded(ucs2(jolietcut(v, max, std::string()), max)),
                                 folded(ucs2(v, max))};
    std::vector<dirrecs::iterator> found;
    for (dirrecs::iterator p : old) {
        // A source file is found by its source extent, an added one by its
        // block now. Files can share an extent (hard links, empty files).
        const uint32_t E = p->srcextent();
        std::vector<dirrecs::iterator> same;
        for (dirrecs::iterator r = recs.begin(); r != recs.end(); ++r)
            if (!r->directory() &&
                (E != 0 ? r->srcextent() == E : r->srcextent() == 0 && r->lb(*st) == p->lb(*st)))
                same.push_back(r);
        if (same.size() > 1) {
            std::vector<dirrecs::iterator> named;
            for (dirrecs::iterator r : same) {
                const std::string n = folded(std::string(r->ident()));
                if (std::find(std::begin(forms), std::end(forms), n) != std::end(forms))
                    named.push_back(r);
            }
            same.swap(named);
        }
        if (same.size() != 1)
            return std::vector<dirrecs::iterator>();
        found.push_back(same.front());
    }
    return found;
}

} // namespace dravik
