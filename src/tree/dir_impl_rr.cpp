// The Rock Ridge entries of additions to a Rock Ridge tree whose system
// use fields are kept: NM, PX and TF in each added record, PX and TF in the
// "." and ".." records of an added directory, and the continuation area of
// a record that has no room for all of them.
#include "tree/dir_impl.h"

#include "rr/newentries.h"
#include "store/store.h"

#include <boost/bind/bind.hpp>

namespace dravik {

namespace {

const uint32_t fileperms = 0444, dirperms = 0555;

} // namespace

uint32_t dir_impl::arealb(uint32_t k) const
{
    if (pending)
        st->lbcnt(); // has the store catch up on the layout
    return st->lbof(this) + blocks + k;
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
    a.px.mode = (isdir ? rr::mode_dir : rr::mode_file) | perms;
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
                                                  std::unique_ptr<rr::cearea>* area) const
{
    if (!rrentries())
        return nullptr;
    const rr::newentry e = {name, a.px.mode, a.px.uid, a.px.gid, a.px.serial, links, a.t};
    std::unique_ptr<rr::cearea> ar(new rr::cearea(geo->lbsize));
    rr::contbytes cont;
    const lbfunc celoc = boost::bind(&dir_impl::arealb, this, uint32_t(areas.size()));
    std::shared_ptr<const sufield> su = rr::makefield(*rr, e, uint32_t(id.size()), celoc, &cont);
    if (!cont.bytes.empty()) {
        ar->set(cont.bytes, cont.live);
        *area = std::move(ar);
    }
    return su;
}

std::shared_ptr<const sufield> dir_impl::dotfield(const dir_impl* d) const
{
    rr::attrs a = d->self;
    if (!a.haspx)
        a = newattrs(std::string(), true, self.t, nullptr);
    if (!a.hastime)
        a.t = self.t;
    const rr::newentry e = {std::string(), a.px.mode, a.px.uid, a.px.gid, a.px.serial,
                            d->linkfunc(), a.t};
    rr::contbytes cont;
    return rr::makefield(*rr, e, 1, fconst(0), &cont); // PX and TF always fit
}

} // namespace dravik
