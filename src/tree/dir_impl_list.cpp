// Inspection of a directory: its entries by index, in the order it is
// served now, with what their records and Rock Ridge entries say.
#include "tree/dir_impl.h"

#include "rr/rrattrs.h"
#include "runtime/errors.h"
#include "store/store.h"

#include <algorithm>
#include <boost/bind/bind.hpp>
#include <map>
#include <set>
#include <string_view>

namespace dravik {

// One entry: its first record and, for a directory, the directory.
struct dir_impl::listing {
    struct one {
        const dirrec* rec;
        dir_impl* dir;
    };
    std::vector<one> entries;
    // What entry() handed out last, kept until the next call.
    std::string name, id, date, target;
    std::vector<unsigned char> block; // a served block, for continuation areas
};

void dir_impl::listingdrop::operator()(listing* l) const noexcept
{
    delete l;
}

namespace {

bool dotrec(const dirrec& r)
{
    return r.ident().size() == 1 && (r.ident()[0] == '\0' || r.ident()[0] == '\1');
}

// True when every field of a recording date is in its range (a source's
// bytes may hold anything).
bool inrange(const dirtime& t)
{
    const int q = static_cast<signed char>(t.b[6]);
    return t.b[1] <= 12 && t.b[2] <= 31 && t.b[3] <= 23 && t.b[4] <= 59 && t.b[5] <= 59 &&
           q >= -48 && q <= 52;
}

// YYYY-MM-DDThh:mm:ss+hh:mm of a recording date (ISO 9660 9.1.5); a date
// with a field out of its range reads as the unspecified all-zero one, so
// that the text keeps its form.
std::string datetext(const dirtime& given)
{
    const dirtime t = inrange(given) ? given : dirtime();
    const int off = static_cast<signed char>(t.b[6]) * 15;
    const int a = off < 0 ? -off : off;
    const unsigned v[] = {1900u + t.b[0], t.b[1], t.b[2], t.b[3], t.b[4], t.b[5],
                          unsigned(a / 60), unsigned(a % 60)};
    const char* const sep[] = {"-", "-", "T", ":", ":", off < 0 ? "-" : "+", ":", ""};
    const unsigned width[] = {4, 2, 2, 2, 2, 2, 2, 2};
    std::string s;
    for (unsigned i = 0; i < 8; ++i) {
        std::string n = std::to_string(v[i]);
        s += std::string(width[i] > n.size() ? width[i] - n.size() : 0, '0') + n + sep[i];
    }
    return s;
}

} // namespace

dir_impl::listing& dir_impl::listnow() const
{
    if (listed)
        return *listed;
    st->flush(); // a deferred layout may still order the records anew
    std::unique_ptr<listing> l(new listing);
    std::vector<const dirrec*> order;
    order.reserve(recs.size());
    for (const dirrec& r : recs)
        order.push_back(&r);
    if (!inorder)
        std::stable_sort(order.begin(), order.end(),
                         [](const dirrec* a, const dirrec* b) { return a->pos() < b->pos(); });
    std::map<std::string_view, dir_impl*> below;
    for (const dir_impl& d : subdirs)
        below.emplace(d.myid, const_cast<dir_impl*>(&d));
    const dirrec* last = nullptr;
    for (const dirrec* r : order) {
        // The later records of a file in several extents are its own.
        const bool again = last && last->more() && last->ident() == r->ident();
        last = r;
        if (again || dotrec(*r))
            continue;
        dir_impl* d = nullptr;
        if (r->relocated()) {
            // Never this directory or one above it: no walk loops.
            d = root()->dirat(r->relocated());
            for (const dir_impl* up = this; d && up; up = up->parentdir)
                if (up == d)
                    d = nullptr;
        }
        else if (r->directory()) {
            const auto at = below.find(r->ident());
            d = at == below.end() ? nullptr : at->second;
        }
        l->entries.push_back(listing::one{r, d});
    }
    listed.reset(l.release());
    return *listed;
}

uint64_t dir_impl::lengthof(const dirrec& r) const
{
    // The records of one file stand together in identifier order.
    uint64_t length = 0;
    for (dirrecs::const_iterator p = recs.iterator_to(r);;) {
        length += p->datalen();
        if (!p->more() || ++p == recs.end() || p->ident() != r.ident())
            return length;
    }
}

std::string dir_impl::pathat(uint32_t lb, uint64_t* length) const
{
    // Depth first with a stack of its own, each directory once (a
    // relocated one is also where its placeholder stands).
    std::vector<std::pair<const dir_impl*, std::string>> todo(1, std::make_pair(this, std::string()));
    std::set<const dir_impl*> seen;
    while (!todo.empty()) {
        const std::pair<const dir_impl*, std::string> at = todo.back();
        todo.pop_back();
        if (!seen.insert(at.first).second)
            continue;
        for (const listing::one& e : at.first->listnow().entries) {
            const std::string path = at.second + "/" + at.first->nameof(*e.rec);
            if (e.dir)
                todo.emplace_back(e.dir, path);
            else if (e.rec->lb(*st) == lb) {
                *length = at.first->lengthof(*e.rec);
                return path;
            }
        }
    }
    return std::string();
}

uint32_t dir_impl::count() noexcept
{
    try {
        needinspect();
        return uint32_t(listnow().entries.size());
    } catch (const std::exception&) {
        note(geo->why, caught());
        return 0;
    }
}

int32_t dir_impl::entry(uint32_t i, ixentry* out) noexcept
{
    try {
        needinspect();
        listing& l = listnow();
        if (!out || i >= l.entries.size())
            throw refused<std::invalid_argument>(because(ix_notfound, "no entry ", i, " in a directory of ",
                                                         l.entries.size()));
        const listing::one& e = l.entries[i];
        const dirrec& r = *e.rec;
        rr::shown sh;
        if (rr->kept() && rr->susp()) {
            unsigned char raw[256];
            r.write(raw, *st);
            const uint32_t off = dirrec::suoffset(raw) + rr->skip();
            const uint32_t L = geo->lbsize;
            l.block.resize(L);
            const boost::function<const unsigned char*(uint32_t)> block =
                [this, &l](uint32_t lb) -> const unsigned char* {
                if (lb >= st->lbcnt())
                    return nullptr;
                st->getlbs(lb, 1, l.block.data());
                return l.block.data();
            };
            if (off < raw[0])
                rr::readshown(raw + off, raw[0] - off, L, block, &sh);
        }
        const uint64_t length = e.dir ? e.dir->datalen() : lengthof(r);
        l.name = nameof(r);
        l.id = std::string(r.ident());
        l.date = datetext(r.recorded());
        l.target = sh.target;
        ixentry x;
        x.name = l.name.c_str();
        x.id = l.id.c_str();
        x.date = l.date.c_str();
        x.target = l.target.c_str();
        x.length = length;
        const bool link = !e.dir && (sh.haslink || (sh.haspx && (sh.px.mode & rr::mode_typemask) ==
                                                                     rr::mode_link));
        x.kind = e.dir ? ix_directory : link ? ix_symlink : ix_file;
        x.firstlb = e.dir ? e.dir->selflb() : r.lb(*st);
        x.hasattrs = sh.haspx ? 1 : 0;
        x.mode = sh.haspx ? sh.px.mode : 0;
        x.uid = sh.haspx ? sh.px.uid : 0;
        x.gid = sh.haspx ? sh.px.gid : 0;
        *out = x;
        return 1;
    } catch (const std::exception&) {
        note(geo->why, caught());
        return 0;
    }
}

editableimgix::ixdir* dir_impl::entrydir(uint32_t i) noexcept
{
    try {
        needinspect();
        listing& l = listnow();
        if (i >= l.entries.size() || !l.entries[i].dir)
            throw refused<std::invalid_argument>(because(ix_notfound, "entry ", i, " is no directory"));
        return l.entries[i].dir;
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

uint32_t dir_impl::extents(uint32_t i, uint32_t k, ixextent* out) const
{
    // Directory record (ISO 9660 9.1): File Unit Size, Interleave Gap Size.
    const unsigned dr_unit = 26, dr_gap = 27;
    if (!geo->opts.inspect2)
        throw refused<std::invalid_argument>(
            because(ix_mode, "extents need EDITABLEISO_INSPECT2 at the open"));
    const listing& l = listnow();
    if (i >= l.entries.size())
        throw refused<std::invalid_argument>(
            because(ix_notfound, "no entry ", i, " in a directory of ", l.entries.size()));
    const listing::one& e = l.entries[i];
    if (e.dir) {
        if (k == 0 && out)
            *out = ixextent{e.dir->datalen(), e.dir->selflb(), 0};
        if (k > 0)
            throw refused<std::invalid_argument>(because(ix_notfound, "a directory has one extent"));
        return 1;
    }
    // The records of one file stand together in identifier order, in the
    // order of its bytes.
    std::vector<ixextent> all;
    for (dirrecs::const_iterator p = recs.iterator_to(*e.rec);;) {
        unsigned char raw[256];
        p->write(raw, *st);
        if (raw[dr_unit] != 0 || raw[dr_gap] != 0)
            throw refused<std::invalid_argument>(
                because(ix_unsupported, "entry ", i, " is a file recorded interleaved"));
        all.push_back(ixextent{p->datalen(), p->lb(*st), 0});
        if (!p->more() || ++p == recs.end() || p->ident() != e.rec->ident())
            break;
    }
    if (k >= all.size() && out)
        throw refused<std::invalid_argument>(
            because(ix_notfound, "no extent ", k, " of ", all.size()));
    if (out)
        *out = all[k];
    return uint32_t(all.size());
}

void dir_impl::needinspect() const
{
    if (!geo->opts.inspect)
        throw refused<std::invalid_argument>(
            because(ix_mode, "inspection needs EDITABLEISO_INSPECT at the open"));
}

int32_t dir_impl::addsymlinkname(const char* name, const char* date, const char* target,
                                 const exattrs* attrs) noexcept
{
    try {
        needinspect();
        needmode(name, date, target);
        needunsealed();
        if (!rrentries())
            throw refused<std::invalid_argument>(
                because(ix_mode, "symbolic links need a Rock Ridge tree"));
        if (!*target)
            throw refused<std::invalid_argument>(because(ix_argument, "an empty link target"));
        addnamed(name, date, nullptr, attrs, target);
        return 1;
    } catch (const std::exception&) {
        note(geo->why, caught());
        return 0;
    }
}

} // namespace dravik
