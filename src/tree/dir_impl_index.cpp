// Upkeep of the indexes by name of a directory's records: made from every
// record at the first call that asks, then told of each record entered or
// taken out. Where telling them fails they are dropped, and made afresh
// when next asked for.
#include "tree/lookups.h"

#include <iterator>

namespace dravik {

namespace {

bool dotrecord(const dirrec& r)
{
    return r.ident().size() == 1 && (r.ident()[0] == '\0' || r.ident()[0] == '\1');
}

} // namespace

const dir_impl::lookups::part dir_impl::lookups::all[3] = {&lookups::names, &lookups::plains,
                                                           &lookups::forms};

void dir_impl::lookupsdrop::operator()(lookups* l) const noexcept
{
    delete l;
}

dir_impl::lookups& dir_impl::index() const
{
    if (!idx)
        idx.reset(new lookups);
    return *idx;
}

const dir_impl::lookups::one& dir_impl::indexed(lookups::part which,
                                                const lookups::one::keyfn& key) const
{
    lookups& l = index();
    if (!(l.*which)) {
        std::unique_ptr<lookups::one> made(new lookups::one(key));
        const dirrec* last = nullptr;
        for (dirrecs::iterator r = recs.begin(); r != recs.end(); ++r) {
            // The later records of a file in several extents are its own.
            const bool again = last && last->ident() == r->ident();
            last = &*r;
            if (!again && !dotrecord(*r) && !made->of(std::string(r->ident())))
                made->put(r);
        }
        l.*which = std::move(made);
    }
    return *(l.*which);
}

const nameindex<dir_impl::recit>& dir_impl::formindex(const lookups::one::keyfn& key) const
{
    return indexed(&lookups::forms, key);
}

unsigned& dir_impl::suffixfrom(const std::string& key) const
{
    return index().suffixes[key];
}

void dir_impl::indexin(dirrecs::iterator at) const
{
    listed.reset();
    if (!idx || dotrecord(*at))
        return;
    try {
        const std::string id(at->ident());
        dirrecs::iterator first = at;
        while (first != recs.begin() && std::prev(first)->ident() == at->ident())
            --first;
        for (lookups::part p : lookups::all)
            if (lookups::one* l = ((*idx).*p).get()) {
                const lookups::one::entry* e = l->of(id);
                if (!e || e->first != first)
                    l->put(first);
            }
    } catch (...) {
        idx.reset();
        throw;
    }
}

void dir_impl::indexout(dirrecs::iterator r) const noexcept
{
    listed.reset();
    if (!idx || dotrecord(*r))
        return;
    idx->suffixes.clear();
    const dirrecs::iterator next = std::next(r);
    for (lookups::part p : lookups::all)
        if (lookups::one* l = ((*idx).*p).get()) {
            // The next record of the identifier, if any, takes r's place
            // under r's keys: the records of one file are made alike.
            if (next != recs.end() && next->ident() == r->ident())
                l->moveto(r->ident(), r, next);
            else
                l->dropif(r->ident(), r);
        }
}

} // namespace dravik
