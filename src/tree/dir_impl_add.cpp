// The host's edits of a directory. Every check that can refuse an addition
// runs before anything is created or laid in the store, so a refused call
// returns null and leaves the image exactly as it was.
#include "tree/dir_impl.h"
#include "runtime/errors.h"

#include "store/store.h"
#include "iso/datetime.h"
#include "rr/newentries.h"
#include "volume/pathts.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace dravik {

namespace {

// Blocks that one addition may add besides the new object: the directory
// may grow by a sector and each path table by a block.
uint32_t growthmargin(const geometry* geo)
{
    return 2u * geo->lbpersec + 2u;
}

} // namespace

void dir_impl::addarea(std::unique_ptr<rr::cearea>& area)
{
    if (!area)
        return;
    if (pending)
        st->lbcnt(); // the records' layout first
    st->resize(this, 1);
    areaplace.push_back(uint32_t(areaslots.size()));
    areaslots.push_back(uint32_t(areas.size()));
    areas.push_back(area.release());
}

void dir_impl::droparea()
{
    st->resize(this, -1);
    areas.pop_back();
    areaslots.pop_back();
    areaplace.pop_back();
}

void dir_impl::arearoom()
{
    roomforone(areas);
    roomforone(areaslots);
    roomforone(areaplace);
}

void dir_impl::retirearea(uint32_t area)
{
    if (area == 0 || areaplace[area - 1] == noarea)
        return;
    if (pending)
        st->lbcnt(); // the records' layout first
    st->resize(this, -1);
    const uint32_t p = areaplace[area - 1];
    areaslots.erase(areaslots.begin() + p);
    for (uint32_t j = p; j < areaslots.size(); ++j)
        areaplace[areaslots[j]] = j;
    areaplace[area - 1] = noarea;
}

editableimg::file* dir_impl::addfile(const char* id, const char* date, datasrc* src) noexcept
{
    try {
        needunsealed();
        mirrors::edit me(root()->mirrored(), editof(mirroredit::addfile, id, false, date));
        me.check();
        return newfile(id, date, src, nullptr, &me);
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

editableimg::dir* dir_impl::adddir(const char* id, const char* date) noexcept
{
    try {
        needunsealed();
        mirrors::edit me(root()->mirrored(), editof(mirroredit::adddir, id, false, date));
        me.check();
        return newdir(id, date, nullptr, &me);
    } catch (const std::exception&) {
        note(geo->why, caught());
        return nullptr;
    }
}

// Each check asks first of the most that pending layouts can make, which
// costs nothing; only when that does not pass does it lay them out and ask
// of the exact figure.
void dir_impl::checksize() const
{
    const uint64_t limit = 0xFFFFFFFFu - 2u * geo->secsize;
    if (uint64_t(geo->lbsize) * blockbound() > limit && datalen() > limit)
        throw std::overflow_error("the directory is too large");
}

void dir_impl::checkroom(uint32_t newblocks) const
{
    const auto fits = [newblocks, this](uint32_t total) {
        return 0xFFFFFFFFu - total >= newblocks &&
               0xFFFFFFFFu - total - newblocks >= growthmargin(geo);
    };
    if (!fits(st->boundcnt()) && !fits(st->lbcnt()))
        throw std::invalid_argument("not enough space available in the image");
}

void dir_impl::refuseexisting(const dirrec& r) const
{
    if (recs.count(r) != 0)
        throw std::invalid_argument("file or directory already exists");
}

mirroredit dir_impl::editof(mirroredit::kind k, const std::string& text, bool byname,
                            const char* date)
{
    return mirroredit{k, this, byname, text, date, {}, std::string(), nullptr, nullptr};
}

file_impl* dir_impl::newfile(const char* id, const char* date, datasrc* src, const naming* nm,
                             mirrors::edit* me)
{
    const int64_t size = src->size();
    if (size < 0 || size > 0xFFFFFFFF)
        throw std::invalid_argument("bad file size");
    checksize();
    std::unique_ptr<file_impl> f(new file_impl(st, src, geo->lbsize));
    if (f->length() != uint64_t(size))
        throw std::invalid_argument("bad file size");
    checkroom(f->lbcnt());
    // The file's blocks would be laid by now: its date is read after.
    const dirtime t = parse_dirtime(date);
    const std::string ident(id);
    std::unique_ptr<rr::cearea> area;
    const std::shared_ptr<const sufield> su =
        newfield(ident, nm ? nm->name : rr::namefromid(ident), newattrs(ident, false, t, nm),
                 fconst(1), &area, nm ? nm->target : std::string());
    if (area)
        checkroom(f->lbcnt() + 1);
    dirrec r(true, st->seqfunc(f.get()), fconst(uint32_t(f->length())), t, ident, su);
    refuseexisting(r);
    roomforone(files);
    walkroom(1);
    arearoom();
    // Every step that can run out of memory comes before the first that
    // cannot be taken back, and each is taken back if a later one fails.
    // The area first: it lays out what is pending, which must not take in
    // a record that a failure then takes out again.
    const bool witharea = area != nullptr;
    const std::shared_ptr<const sufield> rootwas = witharea ? reachroot() : nullptr;
    try {
        addarea(area);
    } catch (...) {
        unreachroot(rootwas);
        throw;
    }
    dirrecs::iterator at;
    try {
        at = recs.insert(std::move(r)).first;
        try {
            indexin(at);
            st->append(f.get());
            if (me) {
                try {
                    me->what.contents = f.get();
                    me->apply();
                } catch (...) {
                    st->unappend(f.get());
                    throw;
                }
            }
        } catch (...) {
            indexout(at);
            recs.erase(at);
            throw;
        }
    } catch (...) {
        if (witharea)
            droparea();
        unreachroot(rootwas);
        throw;
    }
    if (me)
        me->commit();
    files.push_back(f.release());
    if (su)
        rr->take();
    entered(at);
    return &files.back();
}

dir_impl* dir_impl::newdir(const std::string& ident, const char* date, const naming* nm,
                           mirrors::edit* me)
{
    madedir m;
    makedir(ident, date, nm, me, &m);
    return commitdir(m);
}

void dir_impl::makedir(const std::string& ident, const char* date, const naming* nm,
                       mirrors::edit* me, madedir* out)
{
    if (depth >= maxdepth)
        throw std::length_error("the directory is too deep");
    checksize();
    const dirtime t = parse_dirtime(date);
    checkroom(1);
    const rr::attrs a = newattrs(ident, true, t, nm);
    std::unique_ptr<dir_impl> d(
        new dir_impl(pt, rr, st, geo, t, this, rrentries() ? &a : nullptr));
    d->myid = ident;
    std::unique_ptr<rr::cearea> area;
    const std::shared_ptr<const sufield> su =
        newfield(ident, nm ? nm->name : rr::namefromid(ident), a, d->linkfunc(), &area);
    if (area)
        checkroom(2);
    dirrec r(false, st->seqfunc(d.get()), d->lenfunc(), t, ident, su);
    refuseexisting(r);
    const ptrec* here = ptrecord();
    pt->check(here, ident);
    roomforone(subdirs);
    walkroom(1);
    arearoom();
    // As in newfile; the path tables change only once their record is in,
    // and take it out again when a mirrored tree's part fails.
    const bool witharea = area != nullptr;
    madedir& m = *out;
    m.d = std::move(d);
    m.stage = 0;
    m.witharea = false;
    m.su = su != nullptr;
    m.me = me;
    try {
        st->append(m.d.get());
        m.stage = 1;
        if (witharea)
            m.rootwas = reachroot();
        addarea(area);
        m.witharea = witharea;
        m.at = recs.insert(std::move(r)).first;
        m.stage = 2;
        indexin(m.at);
        m.d->ptentry = pt->add(here, st->seqfunc(m.d.get()), ident);
        m.stage = 3;
        if (me) {
            me->what.made = m.d.get();
            me->apply();
        }
        m.stage = 4;
    } catch (...) {
        undodir(m);
        throw;
    }
}

void dir_impl::undodir(madedir& m) noexcept
{
    if (m.stage >= 4 && m.me)
        m.me->undo();
    if (m.stage >= 3)
        pt->unadd(m.d->ptentry);
    if (m.stage >= 2) {
        indexout(m.at);
        recs.erase(m.at);
    }
    if (m.witharea)
        droparea();
    unreachroot(m.rootwas);
    m.rootwas.reset();
    if (m.stage >= 1)
        st->unappend(m.d.get());
    m.stage = 0;
    m.witharea = false;
}

dir_impl* dir_impl::commitdir(madedir& m) noexcept
{
    if (m.me)
        m.me->commit();
    subdirs.push_back(m.d.release());
    ++addeddirs;
    if (m.su)
        rr->take();
    entered(m.at);
    return &subdirs.back();
}

} // namespace dravik
