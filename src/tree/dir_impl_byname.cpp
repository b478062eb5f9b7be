// The host's edits of a directory by the names people see (the extended
// interface). As for the additions by identifier, every check that can
// refuse comes before the first change, and each change that can fail is
// taken back when a later one does.
#include "tree/dir_impl.h"
#include "runtime/errors.h"
#include "tree/lookups.h"

#include "store/store.h"
#include "iso/datetime.h"
#include "iso/isoname.h"
#include "volume/bootcat.h"

#include <boost/bind/bind.hpp>
#include <iterator>
#include <stdexcept>

namespace dravik {

namespace {

// The extent of one part of a file recorded in several extents: the
// file's first block now, plus the blocks of the parts before.
class partlb {
public:
    partlb(const store* s, const lbseq* q, uint32_t a) : st(s), seq(q), add(a) {}
    uint32_t operator()() const { return st->lbof(seq) + add; }

private:
    const store* st;
    const lbseq* seq;
    uint32_t add;
};

} // namespace

void dir_impl::needmode(const void* a, const void* b, const void* c) const
{
    if (!geo->opts.extended)
        throw refused<std::invalid_argument>(
            because(ix_mode, "the operations by name need the extended mode (EDITABLEISO_EXTENDED)"));
    if (!a || !b || !c)
        throw refused<std::invalid_argument>(because(ix_argument, "a null name, date or reader"));
}

void dir_impl::needunsealed() const
{
    if (geo->sealed)
        throw refused<std::invalid_argument>(because(ix_mode, "the image is sealed: edits are refused"));
}

editableimgex::exdir* dir_impl::lookupdir(const char* name) noexcept
{
    try {
        needmode(name);
        const dirrecs::iterator r = findname(name, dirkind);
        if (r == recs.end())
            throw std::invalid_argument("no such directory");
        return r->relocated() ? root()->dirat(r->relocated()) : subdirof(std::string(r->ident()));
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

editableimgex::exfile* dir_impl::lookupfile(const char* name) noexcept
{
    try {
        needmode(name);
        const dirrecs::iterator r = findname(name, filekind);
        if (r == recs.end())
            throw std::invalid_argument("no such file");
        return entryof(std::string(r->ident()));
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

editableimgex::exfile* dir_impl::addfilename(const char* name, const char* date, datasrc* src,
                                             const exattrs* attrs) noexcept
{
    try {
        needmode(name, date, src);
        needunsealed();
        return addnamed(name, date, src, attrs);
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

editableimgex::exdir* dir_impl::adddirname(const char* name, const char* date,
                                           const exattrs* attrs) noexcept
{
    try {
        needmode(name, date);
        needunsealed();
        return adddirnamed(name, date, attrs);
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

editableimgex::exfile* dir_impl::replacefile(const char* name, const char* date,
                                             datasrc* src) noexcept
{
    try {
        needmode(name, src);
        needunsealed();
        return replacenamed(name, date, src);
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

int32_t dir_impl::removefile(const char* name) noexcept
{
    try {
        needmode(name);
        needunsealed();
        removenamed(name);
        return 1;
    } catch (const std::exception&) {
        note(geo->why, caught());
        return 0;
    }
}

std::string dir_impl::nameof(const dirrec& r) const
{
    const auto g = given.find(r.ident());
    return g != given.end() ? g->second : r.name();
}

namespace {

bool selforparent(const dirrec& r)
{
    return r.ident().size() == 1 && (r.ident()[0] == '\0' || r.ident()[0] == '\1');
}

} // namespace

dir_impl::dirrecs::iterator dir_impl::findlinear(const std::string& name, kind k) const
{
    dirrecs::iterator loose = recs.end();
    unsigned nloose = 0;
    const dirrec* last = nullptr;
    for (dirrecs::iterator r = recs.begin(); r != recs.end(); ++r) {
        // The later records of a file in several extents share its name.
        const bool again = last && last->ident() == r->ident();
        last = &*r;
        // A record that stands for a relocated directory is that directory.
        const bool isdir = r->directory() || r->relocated() != 0;
        if (again || selforparent(*r) || (k == filekind && isdir) || (k == dirkind && !isdir))
            continue;
        const std::string n = nameof(*r);
        if (n == name)
            return r;
        if (sameletters(n, name)) {
            loose = r;
            ++nloose;
        }
    }
    return nloose == 1 ? loose : recs.end();
}

dir_impl::dirrecs::iterator dir_impl::findname(const std::string& name, kind k) const
{
    // A directory not edited since it was loaded (which images sharing one
    // tree may all see) is walked: an index is made once it is edited.
    if (slabwalk)
        return findlinear(name, k);
    // Each entry (the later records of a file in several extents share its
    // name) under its name with ASCII letters in lower case: what it is
    // called exactly, else the one entry of that kind called so case aside.
    const lookups::one& names = indexed(&lookups::names, [this](const dirrec& r, std::string* exact,
                                                                std::string* loose) {
        *exact = nameof(r);
        *loose = lowerletters(*exact);
    });
    dirrecs::iterator exact = recs.end(), loose = recs.end();
    unsigned nloose = 0;
    names.under(lowerletters(name), [&](const lookups::one::entry& e) {
        // A record that stands for a relocated directory is that directory.
        const bool isdir = e.first->directory() || e.first->relocated() != 0;
        if ((k == filekind && isdir) || (k == dirkind && !isdir))
            return;
        if (e.exact == name && (exact == recs.end() || recs.key_comp()(*e.first, *exact)))
            exact = e.first;
        loose = e.first;
        ++nloose;
    });
    if (exact != recs.end())
        return exact;
    return nloose == 1 ? loose : recs.end();
}

std::vector<dir_impl::dirrecs::iterator> dir_impl::recordsof(dirrecs::iterator first) const
{
    std::vector<dirrecs::iterator> v;
    for (dirrecs::iterator r = first; r != recs.end() && r->ident() == first->ident(); ++r)
        v.push_back(r);
    return v;
}

dir_impl* dir_impl::dirat(uint32_t srclb) const
{
    // Depth first with a stack of its own: the tree may be 255 deep.
    std::vector<const dir_impl*> todo(1, this);
    while (!todo.empty()) {
        const dir_impl* d = todo.back();
        todo.pop_back();
        if (!d->recs.empty() && d->recs.begin()->srcextent() == srclb)
            return const_cast<dir_impl*>(d);
        for (const dir_impl& s : d->subdirs)
            todo.push_back(&s);
    }
    return nullptr;
}

dir_impl* dir_impl::subdirof(const std::string& id)
{
    for (dir_impl& d : subdirs)
        if (d.myid == id)
            return &d;
    return nullptr;
}

entry_impl* dir_impl::entryof(const std::string& id)
{
    for (entry_impl& e : entries)
        if (!e.removed() && e.id() == id)
            return &e;
    std::unique_ptr<entry_impl> e(new entry_impl(this, id));
    roomforone(entries);
    entries.push_back(e.release());
    return &entries.back();
}

uint32_t dir_impl::entrylb(const std::string& id) const
{
    for (const dirrec& r : recs)
        if (r.ident() == id)
            return r.lb(*st);
    return 0;
}

uint64_t dir_impl::entrylength(const std::string& id) const
{
    uint64_t n = 0;
    for (const dirrec& r : recs)
        if (r.ident() == id)
            n += r.datalen();
    return n;
}

bool dir_impl::fitslevel1() const
{
    std::vector<const dir_impl*> todo(1, this);
    while (!todo.empty()) {
        const dir_impl* d = todo.back();
        todo.pop_back();
        for (const dirrec& r : d->recs)
            if (!dravik::fitslevel1(std::string(r.ident()), r.directory()))
                return false;
        for (const dir_impl& s : d->subdirs)
            todo.push_back(&s);
    }
    return true;
}

const dir_impl* dir_impl::root() const
{
    const dir_impl* r = this;
    while (r->parentdir)
        r = r->parentdir;
    return r;
}

bool dir_impl::treelevel1() const
{
    const dir_impl* r = root();
    if (r->level1 < 0)
        r->level1 = r->fitslevel1() ? 1 : 0;
    return r->level1 == 1;
}

std::string dir_impl::freshid(const std::string& name, bool isdir) const
{
    if (slabwalk) { // as in findname
        const auto taken = [this](const std::string& plain) {
            for (const dirrec& r : recs)
                if (!selforparent(r) && sameletters(plainname(std::string(r.ident())), plain))
                    return true;
            return false;
        };
        return makeid(name, isdir, treelevel1(), taken);
    }
    const lookups::one& plains = indexed(&lookups::plains, [](const dirrec& r, std::string* exact,
                                                               std::string* loose) {
        *exact = std::string(r.ident());
        *loose = lowerletters(plainname(*exact));
    });
    const auto taken = [&plains](const std::string& plain) {
        return plains.anyunder(lowerletters(plain));
    };
    return makeid(name, isdir, treelevel1(), taken);
}

std::vector<dirrec> dir_impl::filerecs(const dirrec& model, const file_impl* f) const
{
    // Each extent but the last holds the most whole blocks below 4 GiB.
    const uint64_t L = geo->lbsize, most = 0x100000000ull - L;
    const uint64_t total = f->length();
    std::vector<dirrec> v;
    uint64_t done = 0;
    do {
        const uint64_t n = std::min(total - done, most);
        v.push_back(model);
        v.back().setextent(partlb(st, f, uint32_t(done / L)), fconst(uint32_t(n)),
                           done + n < total);
        done += n;
    } while (done < total);
    return v;
}

std::unique_ptr<file_impl> dir_impl::newcontents(datasrc* src) const
{
    const int64_t size = src->size();
    if (size < 0)
        throw std::invalid_argument("bad file size");
    checksize();
    std::unique_ptr<file_impl> f(new file_impl(st, src, geo->lbsize));
    if (f->length() != uint64_t(size))
        throw std::invalid_argument("bad file size");
    // Records of the extents besides the first may grow the directory.
    checkroom(f->lbcnt() + uint32_t(f->length() >> 32) * geo->lbpersec);
    return f;
}

dir_impl::dirrecs::iterator dir_impl::putfile(std::unique_ptr<file_impl>& f,
                                              const std::vector<dirrec>& fresh,
                                              const std::vector<dirrecs::iterator>& old,
                                              mirrors::edit& me)
{
    roomforone(files);
    walkroom(fresh.size());
    std::vector<dirrecs::iterator> in;
    st->append(f.get());
    try {
        in = insertrecs(fresh);
        try {
            me.what.contents = f.get();
            me.apply();
        } catch (...) {
            uninsert(in);
            throw;
        }
    } catch (...) {
        st->unappend(f.get());
        throw;
    }
    me.commit();
    files.push_back(f.release());
    return swaprecs(in, old);
}

std::vector<dir_impl::dirrecs::iterator> dir_impl::insertrecs(const std::vector<dirrec>& fresh)
{
    std::vector<dirrecs::iterator> in;
    in.reserve(fresh.size());
    try {
        for (const dirrec& r : fresh) {
            in.push_back(recs.insert(r).first);
            indexin(in.back());
        }
    } catch (...) {
        uninsert(in);
        throw;
    }
    return in;
}

void dir_impl::uninsert(const std::vector<recit>& in) noexcept
{
    for (recit r : in) {
        indexout(r);
        recs.erase(r);
    }
}

dir_impl::dirrecs::iterator dir_impl::swaprecs(const std::vector<dirrecs::iterator>& in,
                                               const std::vector<dirrecs::iterator>& old)
{
    // Records taken out: what is pending is laid out first, and this edit
    // then at once, as one layout per edit would.
    catchup();
    for (dirrecs::iterator r : old)
        erase(r);
    for (dirrecs::iterator r : in)
        recbytes += r->len();
    bypostale = true;
    relayout(in.front(), in.front());
    return in.front();
}

namespace {

// The Rock Ridge name and attributes of an addition called name (a
// symbolic link to target when not empty).
dir_impl::naming namingof(const std::string& name, bool isdir, const exattrs* attrs,
                          const std::string& target = std::string())
{
    const uint32_t perms = attrs ? attrs->mode & 07777 : isdir ? 0555 : target.empty() ? 0444 : 0777;
    return dir_impl::naming{name, perms, attrs ? attrs->uid : 0, attrs ? attrs->gid : 0, target};
}

// The contents of a symbolic link's record: none. It holds no state, so
// one object serves every image.
class nocontents final : public datasrc {
public:
    constexpr nocontents() {}
    int64_t size() override { return 0; }
    bool read(uint64_t, void*, uint32_t len) override { return len == 0; }
};
nocontents linkcontents;

} // namespace

void dir_impl::refusename(const std::string& name) const
{
    if (!validname(name))
        throw std::invalid_argument("file or directory already exists");
    if (findname(name, anykind) != recs.end())
        throw std::invalid_argument("file or directory already exists");
}

entry_impl* dir_impl::addnamed(const std::string& name, const char* date, datasrc* src,
                               const exattrs* attrs, const std::string& target)
{
    refusename(name);
    const std::string id = freshid(name, false);
    const naming nm = namingof(name, false, attrs, target);
    std::unique_ptr<entry_impl> e(new entry_impl(this, id));
    roomforone(entries);
    mirrors::edit me(root()->mirrored(),
                     editof(target.empty() ? mirroredit::addfile : mirroredit::addlink, name, true, date));
    me.check();
    if (!target.empty())
        src = &linkcontents;
    const std::map<std::string, std::string>::iterator g = given.emplace(id, name).first;
    try {
        const int64_t size = src->size();
        if (size >= 0 && size <= 0xFFFFFFFF) {
            newfile(id.c_str(), date, src, &nm, &me);
        } else {
            // Several extents: each record carries the entry's system use
            // field (without a continuation area, which such a file refuses).
            std::unique_ptr<file_impl> f = newcontents(src);
            const dirtime t = parse_dirtime(date);
            std::unique_ptr<rr::cearea> area;
            const std::shared_ptr<const sufield> su =
                newfield(id, name, newattrs(id, false, t, &nm), fconst(1), &area);
            if (area)
                throw std::invalid_argument("name too long for a file of several extents");
            putfile(f, filerecs(dirrec(true, st->seqfunc(f.get()), fconst(0), t, id, su), f.get()),
                    std::vector<dirrecs::iterator>(), me);
            if (su)
                rr->take();
        }
    } catch (...) {
        given.erase(g);
        throw;
    }
    entries.push_back(e.release());
    return &entries.back();
}

dir_impl* dir_impl::adddirnamed(const std::string& name, const char* date, const exattrs* attrs)
{
    refusename(name);
    const std::string id = freshid(name, true);
    const naming nm = namingof(name, true, attrs);
    mirrors::edit me(root()->mirrored(), editof(mirroredit::adddir, name, true, date));
    me.check();
    const std::map<std::string, std::string>::iterator g = given.emplace(id, name).first;
    try {
        return newdir(id.c_str(), date, &nm, &me);
    } catch (...) {
        given.erase(g);
        throw;
    }
}

void dir_impl::keeparea(const sufield& su, rr::cearea& area) noexcept
{
    areas[su.area - 1].swap(area);
}

void dir_impl::redate(std::vector<dirrec>& fresh, const char* date,
                      std::unique_ptr<rr::cearea>* area)
{
    // The Rock Ridge times the record's date stands for follow it, in its
    // field and in the continuation area the field names.
    const dirtime t = parse_dirtime(date);
    const sufield* su = fresh.front().sysuse();
    std::shared_ptr<const sufield> redated = su ? rr->redated(*su, date) : nullptr;
    if (su) {
        const std::shared_ptr<const sufield> own =
            redated ? redated : std::make_shared<const sufield>(*su);
        const std::shared_ptr<const sufield> cont = redatedce(own, date, area);
        if (*area)
            redated = cont;
    }
    for (dirrec& r : fresh) {
        r.setdate(t);
        if (redated)
            r.keepsu(redated);
    }
}

entry_impl* dir_impl::replacenamed(const std::string& name, const char* date, datasrc* src)
{
    const dirrecs::iterator first = findname(name, filekind);
    if (first == recs.end())
        throw std::invalid_argument("no such file");
    const std::vector<dirrecs::iterator> old = recordsof(first);
    mirrors::edit me(root()->mirrored(), editof(mirroredit::replace, std::string(), true, date));
    tellold(me.what, old, nameof(*first));
    me.check();
    uint64_t oldlength = 0;
    for (dirrecs::iterator r : old)
        oldlength += r->datalen();
    std::unique_ptr<file_impl> f = newcontents(src);
    std::vector<dirrec> fresh = filerecs(*first, f.get());
    std::unique_ptr<rr::cearea> area;
    // A continuation area made here (an addition's, an earlier
    // replacement's) takes the stamps in its place.
    const bool ownarea = fresh.front().sysuse() && fresh.front().sysuse()->area != 0;
    if (date)
        redate(fresh, date, &area);
    // A boot image the catalog names: the catalog and its boot info table
    // follow the new contents.
    bootcat* const cat = root()->boot;
    const uint32_t E = first->srcextent();
    const bool isboot = cat && E != 0 && cat->names(E);
    bootcat::replacement rep{E, nullptr, 0, 0, bootinfo::patcher()};
    if (isboot)
        rep = cat->prepare(E, f.get(), src, f->length(), oldlength);
    entry_impl* const e = entryof(std::string(first->ident()));
    if (rep.patch)
        f->setpatch(rep.patch);
    const bool inplace = area && ownarea;
    if (area && !inplace)
        checkroom(f->lbcnt() + 1);
    arearoom();
    const bool witharea = area && !inplace;
    if (witharea)
        addarea(area); // before the records, as newfile lays it
    try {
        putfile(f, fresh, old, me);
    } catch (...) {
        if (witharea)
            droparea();
        throw;
    }
    if (inplace)
        keeparea(*fresh.front().sysuse(), *area);
    if (isboot)
        cat->commit(rep);
    return e;
}

void dir_impl::removenamed(const std::string& name)
{
    const dirrecs::iterator first = findname(name, filekind);
    if (first == recs.end())
        throw std::invalid_argument("no such file");
    const std::vector<dirrecs::iterator> old = recordsof(first);
    mirrors::edit me(root()->mirrored(), editof(mirroredit::remove, std::string(), true, nullptr));
    tellold(me.what, old, nameof(*first));
    me.check();
    walkroom(0); // serving after the removal takes no memory
    me.apply();
    const std::string id(first->ident());
    for (entry_impl& e : entries)
        if (e.id() == id)
            e.remove();
    given.erase(id);
    const sufield* const su = old.front()->sysuse();
    const uint32_t area = su ? su->area : 0; // its field goes with the record
    takeout(old); // as in putfile: what is pending first
    retirearea(area);
    me.commit();
}

void dir_impl::tellold(mirroredit& e, const std::vector<recit>& old, const std::string& name)
{
    e.old.reserve(old.size());
    for (recit r : old)
        e.old.push_back(&*r);
    e.oldname = name;
}

} // namespace dravik
