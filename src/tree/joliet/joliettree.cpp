// The Joliet part of every edit of a primary directory: worked out before
// the primary tree changes, applied with it, final with it.
#include "tree/joliet/joliettree.h"

#include "tree/joliet/names.h"

#include "iso/datetime.h"
#include "iso/isoname.h"
#include "store/store.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace dravik {

// A file's records in the twin: an addition's under its identifier, or a
// replacement's in place of the old ones (the first the model: its
// identifier stays).
class joliettree::putstep final : public mirrorstep {
public:
    putstep(dir_impl* twin, const std::string& jid) : j(twin), id(jid) {}
    putstep(dir_impl* twin, const std::vector<dir_impl::recit>& old) : j(twin), recs(old) {}

    void apply(const mirroredit& e) override
    {
        file_impl* const f = e.contents;
        j->checksize();
        // Records of the extents besides the first may grow the directory.
        j->checkroom(uint32_t(f->length() >> 32) * j->shape()->lbpersec);
        const bool adding = recs.empty();
        dirrec model = adding ? dirrec(true, j->blockstore()->seqfunc(f), fconst(0),
                                       parse_dirtime(e.date), id)
                              : *recs.front();
        if (!adding) {
            model.setextent(j->blockstore()->seqfunc(f), fconst(0), false);
            if (e.date)
                model.setdate(parse_dirtime(e.date));
        }
        const std::vector<dirrec> fresh = j->filerecs(model, f);
        j->walkroom(fresh.size());
        in = j->insertrecs(fresh);
    }
    void undo() noexcept override
    {
        j->uninsert(in);
        in.clear();
    }
    void commit() noexcept override
    {
        if (!recs.empty()) {
            j->swaprecs(in, recs);
            return;
        }
        for (dir_impl::recit r : in)
            j->entered(r);
    }

private:
    dir_impl* j;
    std::string id;
    std::vector<dir_impl::recit> recs; // a replacement's old records
    std::vector<dir_impl::recit> in;   // the records entered
};

// A directory added to the twin, itself the twin of the one made, with its
// own tree's mirrored parts (a partition copy).
class joliettree::dirstep final : public mirrorstep {
public:
    dirstep(dir_impl* twin, const std::string& jid, unsigned k) : j(twin), id(jid), slot(k) {}

    void apply(const mirroredit& e) override
    {
        made = e.made;
        const dir_impl* const r = j->root();
        me.reset(new mirrors::edit(r->mirrored(), j->editof(mirroredit::adddir, id, false, e.date)));
        me->check();
        j->makedir(id, e.date, nullptr, me.get(), &d);
    }
    void undo() noexcept override { j->undodir(d); }
    void commit() noexcept override { made->setcounterpart(slot, j->commitdir(d)); }

private:
    dir_impl* j;
    std::string id;
    unsigned slot;
    dir_impl* made = nullptr;
    std::unique_ptr<mirrors::edit> me;
    dir_impl::madedir d;
};

// A file's records taken out of the twin.
class joliettree::removestep final : public mirrorstep {
public:
    removestep(dir_impl* twin, const std::vector<dir_impl::recit>& old) : j(twin), recs(old) {}

    // Serving after the removal takes no memory.
    void apply(const mirroredit&) override { j->walkroom(0); }
    void undo() noexcept override {}
    void commit() noexcept override { j->takeout(recs); }

private:
    dir_impl* j;
    std::vector<dir_impl::recit> recs;
};

std::unique_ptr<mirrorstep> joliettree::check(const mirroredit& e)
{
    if (e.what == mirroredit::addlink)
        return nullptr; // Joliet cannot say "link"
    dir_impl* const j = twinforedit(e);
    switch (e.what) {
    case mirroredit::addfile:
        return std::unique_ptr<mirrorstep>(new putstep(j, idfor(j, e)));
    case mirroredit::addlink:
        break;
    case mirroredit::adddir:
        return std::unique_ptr<mirrorstep>(new dirstep(j, idfor(j, e), slot));
    case mirroredit::replace:
        return std::unique_ptr<mirrorstep>(new putstep(j, recordsin(j, e)));
    case mirroredit::remove:
        return std::unique_ptr<mirrorstep>(new removestep(j, recordsin(j, e)));
    }
    return nullptr;
}

void joliettree::keepfor(const dir_impl* d, bool dirs, mirrorkeeper& k) const
{
    dir_impl* const j = twinof(d);
    if (!j)
        return;
    k.keep(j);
    if (dirs)
        k.keep(j->tables());
}

dir_impl* joliettree::twinforedit(const mirroredit& e) const
{
    // The primary root always has its twin.
    dir_impl* const j = twinof(e.at);
    if (!j)
        throw std::invalid_argument("the directory has no Joliet twin");
    return j;
}

bool joliettree::holds(const dir_impl* j, const std::string& id) const
{
    const std::string key = joliet::collision(id);
    if (j->asloaded()) {
        for (const dirrec& r : j->records())
            if (joliet::collision(std::string(r.ident())) == key)
                return true;
        return false;
    }
    const nameindex<dir_impl::recit>& held =
        j->formindex([](const dirrec& r, std::string* exact, std::string* loose) {
            *exact = std::string(r.ident());
            *loose = joliet::collision(*exact);
        });
    return held.anyunder(key);
}

std::string joliettree::idfor(const dir_impl* j, const mirroredit& e) const
{
    std::vector<uint32_t> u;
    if (!e.byname)
        u = joliet::bytewise(plainname(e.text));
    else if (!joliet::decode(e.text, &u)) // not UTF-8: byte by byte, as an identifier
        u = joliet::bytewise(e.text);
    const std::string id = form(j, u);
    if (id.empty())
        throw std::invalid_argument("the name has no Joliet form");
    return id;
}

std::string joliettree::form(const dir_impl* j, const std::vector<uint32_t>& given) const
{
    if (given.empty())
        return std::string();
    const std::vector<uint32_t> u = joliet::allowed(given);
    const size_t max = namelen;
    std::string id = joliet::ucs2(joliet::cut(u, max, std::string()), max);
    if (!holds(j, id))
        return id;
    // A suffix "_N" on a collision, the name cut to make room for it: the
    // lowest N whose form is free. An unedited directory is walked once
    // into a set; an edited one asks its index, from the lowest N that
    // may be free.
    const bool walk = j->asloaded();
    std::set<std::string> held;
    if (walk)
        for (const dirrec& r : j->records())
            held.insert(joliet::collision(std::string(r.ident())));
    unsigned* from = walk ? nullptr : &j->suffixfrom(joliet::collision(id));
    for (unsigned k = from && *from ? *from : 1;; ++k) {
        if (k > 9999)
            return std::string();
        id = joliet::ucs2(joliet::cut(u, max, "_" + std::to_string(k)), max);
        if (walk ? held.count(joliet::collision(id)) == 0 : !holds(j, id)) {
            if (from)
                *from = k;
            return id;
        }
    }
}

std::vector<dir_impl::recit> joliettree::recordsin(const dir_impl* j, const mirroredit& e) const
{
    // What the file is called here, as the mastering tool or an addition
    // named it: its name, or its identifier's, in UCS-2, case aside.
    std::vector<uint32_t> u;
    if (!joliet::decode(e.oldname, &u))
        u = joliet::bytewise(e.oldname);
    const size_t max = namelen;
    // Cut as this system cuts, keeping the extension, or at max characters
    // as genisoimage does.
    const std::vector<uint32_t> v = joliet::bytewise(plainname(std::string(e.old.front()->ident())));
    const std::string forms[] = {joliet::folded(joliet::ucs2(joliet::cut(u, max, std::string()), max)),
                                 joliet::folded(joliet::ucs2(u, max)),
                                 joliet::folded(joliet::ucs2(joliet::cut(v, max, std::string()), max)),
                                 joliet::folded(joliet::ucs2(v, max))};
    const store& st = *j->blockstore();
    std::vector<dir_impl::recit> found;
    for (const dirrec* p : e.old) {
        // A source file is found by its source extent, an added one by its
        // block now. Files can share an extent (hard links, empty files).
        const uint32_t E = p->srcextent();
        std::vector<dir_impl::recit> same;
        for (dir_impl::recit r = j->records().begin(); r != j->records().end(); ++r)
            if (!r->directory() &&
                (E != 0 ? r->srcextent() == E : r->srcextent() == 0 && r->lb(st) == p->lb(st)))
                same.push_back(r);
        if (same.size() > 1) {
            std::vector<dir_impl::recit> named;
            for (dir_impl::recit r : same) {
                const std::string n = joliet::folded(std::string(r->ident()));
                if (std::find(std::begin(forms), std::end(forms), n) != std::end(forms))
                    named.push_back(r);
            }
            same.swap(named);
        }
        if (same.size() != 1)
            throw std::invalid_argument("the file has no single Joliet record");
        found.push_back(same.front());
    }
    return found;
}

} // namespace dravik
