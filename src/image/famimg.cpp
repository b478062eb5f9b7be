#include "image/famimg.h"

#include "image/family.h"
#include "runtime/errors.h"

#include <exception>
#include <utility>

namespace dravik {

editableimgsh* famimg::create(datasrc* src, uint16_t S, const options& o) noexcept
{
    family* f = nullptr;
    try {
        f = new family(src, S, o);
        return new famimg(f);
    } catch (const std::exception&) {
        const dravik::reason r = caught();
        if (f) {
            f->hold();
            f->drop();
        }
        if (o.inspect)
            static_cast<datasrcx*>(src)->refused(r.code, r.text);
        return nullptr;
    }
}

famimg::famimg(family* f) : fam(f), own(f->loaded()), top(nullptr), learning(false)
{
    spare();
    top = handle(&fam->tree().primaryroot());
    fam->hold();
}

famimg::~famimg()
{
    if (fam->active == this) {
        swap();
        fam->active = nullptr;
    }
    // Handles first, then the edits kept (which own what this image added),
    // and the tree last.
    top = nullptr;
    dirs_out.clear();
    files_out.clear();
    sparedir = dirhandles::node_type();
    sparefile = filehandles::node_type();
    dirs.clear();
    tables.clear();
    partedits.reset();
    blockmap.reset();
    fam->drop();
}

void famimg::release() noexcept
{
    delete this;
}

void famimg::swap() noexcept
{
    editableimg_impl& t = fam->tree();
    try {
        t.blocks().flush();
    } catch (const std::exception&) {
        // A deferred layout takes no memory and cannot fail for want of room.
    }
    for (auto& k : dirs)
        k.first->swapedits(*k.second);
    for (auto& k : tables)
        k.first->swapedits(*k.second);
    if (blockmap)
        t.blocks().swapedits(*blockmap);
    if (partedits)
        t.partition_set().swapedits(*partedits);
    t.swapedits(own);
}

void famimg::activate() noexcept
{
    if (fam->active == this)
        return;
    if (fam->active)
        fam->active->swap();
    swap();
    fam->active = this;
}

void famimg::keep(dir_impl* d)
{
    if (!d->loaded() || dirs.count(d) != 0)
        return;
    fam->tree().blocks().flush();
    std::unique_ptr<dir_impl> k(new dir_impl(*d, dir_impl::keeping()));
    dir_impl& kept = *k;
    dirs.emplace(d, std::move(k));
    // The tree keeps the records as loaded, in the slab that is their walk,
    // for the other images; this one goes on with the copy (so for every
    // part kept: what the tree loaded stays as it was, room reserved and
    // all).
    d->swapedits(kept);
}

void famimg::keep(pathts* p)
{
    if (tables.count(p) != 0)
        return;
    std::unique_ptr<pathts::edits> e(new pathts::edits());
    p->copyedits(*e);
    pathts::edits& kept = *e;
    tables.emplace(p, std::move(e));
    p->swapedits(kept);
}

void famimg::keepcopies()
{
    if (partedits)
        return;
    std::unique_ptr<partset::edits> e(new partset::edits());
    fam->tree().partition_set().copyedits(*e);
    partedits = std::move(e);
    fam->tree().partition_set().swapedits(*partedits);
}

void famimg::keepstore()
{
    if (blockmap)
        return;
    editableimg_impl& t = fam->tree();
    t.blocks().flush();
    std::unique_ptr<store> k(new store(t.source(), t.shape()));
    k->copyedits(t.blocks());
    blockmap = std::move(k);
    t.blocks().swapedits(*blockmap);
}

void famimg::spare()
{
    if (sparedir.empty()) {
        std::unique_ptr<famdir> h(new famdir(this));
        sparedir = dirs_out.extract(dirs_out.emplace(&sparedir, std::move(h)).first);
    }
    if (sparefile.empty()) {
        std::unique_ptr<famfile> h(new famfile(this));
        sparefile = files_out.extract(files_out.emplace(&sparefile, std::move(h)).first);
    }
}

bool famimg::prepare(dir_impl* d, unsigned r) noexcept
{
    if (sealed && r != lookup && r != handout)
        return false;
    activate();
    // Nothing edited yet: the tree is as loaded, and so is its level.
    const bool unedited = !blockmap;
    learning = false;
    try {
        spare();
        if (r & (contents | directories))
            keepstore();
        if (r != lookup)
            keep(d);
        // An addition to an added directory may serve the root's "." area
        // again (dir_impl::reachroot).
        if (r != lookup && r != handout && d->reachesroot())
            keep(&fam->tree().primaryroot());
        if (r & directories)
            keep(d->tables());
        // And what the edit changes of the trees that mirror this one.
        if (r & (contents | directories))
            fam->tree().mirrored().keepfor(d, (r & directories) != 0, *this);
        dir_impl& root = fam->tree().primaryroot();
        if ((r & naming) && unedited && root.level() < 0) {
            int l = fam->loadedlevel;
            root.swaplevel(l);
            learning = fam->loadedlevel < 0;
        }
        return true;
    } catch (const std::exception&) {
        fam->tree().refusal(caught());
        return false;
    }
}

void famimg::named() noexcept
{
    const int l = fam->tree().primaryroot().level();
    if (learning && l >= 0)
        fam->loadedlevel = l;
    learning = false;
}

famdir* famimg::handle(editableimg::dir* d) noexcept
{
    if (!d)
        return nullptr;
    dir_impl* const x = static_cast<dir_impl*>(d);
    const dirhandles::iterator at = dirs_out.find(x);
    if (at != dirs_out.end())
        return at->second.get();
    famdir* const h = sparedir.mapped().get();
    h->bind(x);
    sparedir.key() = x;
    dirs_out.insert(std::move(sparedir));
    return h;
}

famfile* famimg::handle(editableimg::file* f, editableimgex::exfile* ex) noexcept
{
    if (!f)
        return nullptr;
    const filehandles::iterator at = files_out.find(f);
    if (at != files_out.end())
        return at->second.get();
    famfile* const h = sparefile.mapped().get();
    h->bind(f, ex);
    sparefile.key() = f;
    files_out.insert(std::move(sparefile));
    return h;
}

editableimg::dir* famimg::root() noexcept
{
    return top;
}

editableimgex::exdir* famimg::exroot() noexcept
{
    return top;
}

uint16_t famimg::lbsize() noexcept
{
    return fam->tree().lbsize();
}

int32_t famimg::rockridge() noexcept
{
    return fam->tree().rockridge();
}

uint32_t famimg::lbcnt() noexcept
{
    if (sealed)
        return sealed->lbcnt();
    activate();
    return fam->tree().lbcnt();
}

int32_t famimg::getlbs(uint32_t lb, uint32_t count, void* buf) noexcept
{
    if (sealed)
        return sealed->getlbs(lb, count, static_cast<unsigned char*>(buf)) ? 1 : 0;
    activate();
    return fam->tree().getlbs(lb, count, buf);
}

int32_t famimg::setdate(const char* text) noexcept
{
    if (sealed)
        return 0;
    activate();
    return fam->tree().setdate(text);
}

editableimgix::ixdir* famimg::ixroot() noexcept
{
    return fam->tree().shape()->opts.inspect ? top : nullptr;
}

int32_t famimg::reason(const char** text) noexcept
{
    activate();
    return fam->tree().reason(text);
}

int32_t famimg::facts(ixfacts* out) noexcept
{
    activate();
    return fam->tree().facts(out);
}

int32_t famimg::bootentry(uint32_t i, ixboot* out) noexcept
{
    activate();
    return fam->tree().bootentry(i, out);
}

uint32_t famimg::extentcount(editableimgix::ixdir* d, uint32_t i) noexcept
{
    dir_impl* x = d ? static_cast<famdir*>(d)->current() : nullptr;
    activate();
    return fam->tree().extentcount(x, i);
}

int32_t famimg::extent(editableimgix::ixdir* d, uint32_t i, uint32_t k, ixextent* out) noexcept
{
    dir_impl* x = d ? static_cast<famdir*>(d)->current() : nullptr;
    activate();
    return fam->tree().extent(x, i, k, out);
}

int32_t famimg::udf(ixudf* out) noexcept
{
    activate();
    return fam->tree().udf(out);
}

int32_t famimg::setvolid(const char* text) noexcept
{
    if (sealed)
        return 0;
    activate();
    return fam->tree().setvolid(text);
}

int32_t famimg::seal() noexcept
{
    if (!sealed)
        activate();
    editableimg_impl& t = fam->tree();
    dravik::reason why;
    const int32_t r = dravik::seal(sealed, t.blocks(), t.source(), t.lbsize(), &why);
    if (r == 0)
        t.refusal(why);
    return r;
}

int32_t famimg::srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) noexcept
{
    return dravik::srcrun(sealed.get(), lb, offset, count);
}

editableimgsh* famimg::openfurther() noexcept
{
    try {
        return new famimg(fam);
    } catch (const std::exception&) {
        activate();
        fam->tree().refusal(caught());
        return nullptr;
    }
}

} // namespace dravik
