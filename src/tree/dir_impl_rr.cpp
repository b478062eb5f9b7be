// The Rock Ridge entries of additions to a Rock Ridge tree whose system
// use fields are kept: NM, PX and TF in each added record, PX and TF in the
// "." and ".." records of an added directory, and the continuation area of
// a record that has no room for all of them.
#include "tree/dir_impl.h"

#include "rr/newentries.h"
#include "iso/codec.h"
#include "store/store.h"
#include "runtime/errors.h"

#include <boost/bind/bind.hpp>

namespace dravik {

namespace {

const uint32_t fileperms = 0444, dirperms = 0555;

} // namespace

uint32_t dir_impl::arealb(uint32_t k) const
{
    if (pending)
        st->lbcnt(); // has the store catch up on the layout
    return st->lbof(this) + blocks + areaplace[k];
}

bool dir_impl::rrentries() const
{
    return rr->kept() && rr->rockridge();
}

lbfunc dir_impl::linkfunc() const
{
    return rr::linkcount(self.haspx ? self.px.links : 2, &addeddirs);
}

rr::attrs dir_impl::newattrs(const std::string&, bool isdir, const dirtime& t,
                             const naming* nm) const
{
    rr::attrs a;
    const uint32_t perms = nm ? nm->perms & 07777 : isdir ? dirperms : fileperms;
    const bool link = nm && !nm->target.empty();
    a.px.mode = (isdir ? rr::mode_dir : link ? rr::mode_link : rr::mode_file) | perms;
    a.px.links = isdir ? 2 : 1;
    a.px.uid = nm ? nm->uid : 0;
    a.px.gid = nm ? nm->gid : 0;
    a.px.serial = rr->nextserial();
    a.px.haserial = rr->serials();
    a.haspx = true;
    a.t = t;
    a.hastime = true;
    return a;
}

std::shared_ptr<const sufield> dir_impl::newfield(const std::string& id, const std::string& name,
                                                  const rr::attrs& a, const lbfunc& links,
                                                  std::unique_ptr<rr::cearea>* area,
                                                  const std::string& target) const
{
    if (!rrentries())
        return nullptr;
    const rr::newentry e = {name, a.px.mode, a.px.uid, a.px.gid, a.px.serial, links, a.t, target};
    std::unique_ptr<rr::cearea> ar(new rr::cearea(geo->lbsize));
    rr::contbytes cont;
    const lbfunc celoc = boost::bind(&dir_impl::arealb, this, uint32_t(areas.size()));
    std::shared_ptr<sufield> su = rr::makefield(*rr, e, uint32_t(id.size()), celoc, &cont);
    if (cont.bytes.size() > geo->lbsize)
        throw refused<std::invalid_argument>(
            because(ix_argument, "a symbolic link's target longer than one continuation area holds"));
    if (!cont.bytes.empty()) {
        ar->set(cont.bytes, cont.live);
        *area = std::move(ar);
        su->area = uint32_t(areas.size()) + 1; // as addarea will lay it
    }
    return su;
}

std::shared_ptr<const sufield> dir_impl::redatedce(const std::shared_ptr<const sufield>& su,
                                                   const char* date,
                                                   std::unique_ptr<rr::cearea>* area)
{
    rr::ce_entry ce;
    uint32_t at = 0;
    if (!su || !rrentries() || !rr->fieldce(*su, &ce, &at))
        return su;
    rr::contbytes cont;
    const bool found = su->area != 0
                           ? rr->redatedcopy(areas[su->area - 1].entries(),
                                             areas[su->area - 1].fields(), date, &cont)
                           : rr->redatedarea(ce, date, &cont);
    if (!found)
        return su;
    std::unique_ptr<rr::cearea> ar(new rr::cearea(geo->lbsize));
    ar->set(cont.bytes, cont.live);
    if (su->area != 0) {
        // The area is this record's own: it takes the new stamps in its
        // place (see keeparea), as a hole among the areas would end a
        // one-pass reader's walk over them.
        *area = std::move(ar);
        return su;
    }
    *area = std::move(ar);
    return namingcopy(*su, at, uint32_t(cont.bytes.size()));
}

std::shared_ptr<const sufield> dir_impl::namingcopy(const sufield& su, uint32_t at,
                                                    uint32_t n) const
{
    const std::shared_ptr<sufield> out = std::make_shared<sufield>(su);
    // The CE names the copy at offset 0, for its length (the areas of a
    // chain joined); its location is the copy's block.
    unsigned char* e = reinterpret_cast<unsigned char*>(&out->bytes[at]);
    wr32both(0, e + rr::ce_entry::at_location);
    wr32both(0, e + rr::ce_entry::at_offset);
    wr32both(n, e + rr::ce_entry::at_length);
    const uint32_t k = uint32_t(areas.size());
    const lbfunc celoc = boost::bind(&dir_impl::arealb, this, k);
    bool named = false;
    for (livefield& l : out->live)
        if (l.at == at + rr::ce_entry::at_location) {
            l.value = celoc;
            named = true;
        }
    if (!named)
        out->live.push_back(livefield{at + rr::ce_entry::at_location, celoc});
    out->area = k + 1;
    return out;
}

bool dir_impl::reachesroot() const
{
    return !loaded() && rrentries() && rr->rootstray();
}

std::shared_ptr<const sufield> dir_impl::reachroot()
{
    if (!reachesroot())
        return nullptr;
    dir_impl* const r = const_cast<dir_impl*>(root()); // this image's own
    return r->copyroot();
}

void dir_impl::unreachroot(const std::shared_ptr<const sufield>& was) noexcept
{
    if (!was)
        return;
    dir_impl* const r = const_cast<dir_impl*>(root()); // this image's own
    r->droparea();
    const_cast<dirrec&>(*r->recs.begin()).keepsu(was); // not part of the key
}

std::shared_ptr<const sufield> dir_impl::copyroot()
{
    const dirrecs::iterator dot = recs.begin();
    const sufield* su = dot == recs.end() ? nullptr : dot->sysuse();
    rr::ce_entry ce;
    uint32_t at = 0;
    // Once: the copy stays for the image's life.
    if (!su || su->area != 0 || !rr->fieldce(*su, &ce, &at))
        return nullptr;
    const std::shared_ptr<const sufield> was = std::make_shared<const sufield>(*su);
    rr::contbytes cont;
    rr->rootarea(&cont);
    std::unique_ptr<rr::cearea> ar(new rr::cearea(geo->lbsize));
    ar->set(cont.bytes, cont.live);
    const std::shared_ptr<const sufield> named = namingcopy(*su, at, uint32_t(cont.bytes.size()));
    arearoom();
    addarea(ar);
    const_cast<dirrec&>(*dot).keepsu(named); // not part of the key
    return was;
}

std::shared_ptr<const sufield> dir_impl::dotfield(const dir_impl* d) const
{
    rr::attrs a = d->self;
    if (!a.haspx)
        a = newattrs(std::string(), true, self.t, nullptr);
    if (!a.hastime)
        a.t = self.t;
    const rr::newentry e = {std::string(), a.px.mode, a.px.uid, a.px.gid, a.px.serial,
                            d->linkfunc(), a.t, std::string()};
    rr::contbytes cont;
    return rr::makefield(*rr, e, 1, fconst(0), &cont); // PX and TF always fit
}

} // namespace dravik
