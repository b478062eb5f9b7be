#include "image/editableimg_impl.h"

#include "image/famimg.h"
#include "iso/datetime.h"
#include "iso/volid.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

#include <boost/bind/bind.hpp>
#include <new>
#include <stdexcept>

namespace dravik {

editableimg_impl::editableimg_impl(datasrc* src, uint16_t S, const options& o)
    : reader(src), last(because(ix_none, "")), geo{S, 0, 0, 0, o, &last}, st(src, &geo),
      vd(src, &st, &geo, boost::bind(&editableimg_impl::rootlen, this),
         boost::bind(&editableimg_impl::ptsize, this),
         boost::bind(&editableimg_impl::jrootlen, this),
         boost::bind(&editableimg_impl::jptsize, this)),
      sc(src, &st, &geo, &vd),
      bc(vd.hasboot() ? bootcat(src, &st, &geo, vd.bootcatlb()) : bootcat(&st, &geo)),
      pt(src, &st, &geo, vd.lpathtlb(), vd.mpathtlb(), vd.pathtsize()),
      rrt(src, &st, &geo, o.keeprr), rootdir(&pt, &rrt, src, &st, &geo, vd.rootrec(), nullptr),
      jt(loadjoliet(src)), ps(src, &st, &geo, partition()), ut(loadudf(src)), sa(src, &st, &geo, bc, ps.isoend())
{
    rootdir.setboot(&bc);
    if (ps.kept()) {
        copies.reset(new partcopies(&ps));
        primarymirrors.add(copies.get());
        jolietmirrors.add(copies.get());
    }
    if (jt) {
        vd.keepjoliet();
        jt->pair(&rootdir);
        primarymirrors.add(jt.get());
        jt->root()->setmirrors(&jolietmirrors);
    }
    if (ut) {
        ut->pair(&rootdir);
        primarymirrors.add(ut.get());
    }
    rootdir.setmirrors(&primarymirrors);
}

joliettree* editableimg_impl::loadjoliet(datasrc* src)
{
    if (!vd.joliet())
        return nullptr;
    const vds::tables& t = vd.joliettables();
    return new joliettree(src, &st, &geo, vd.jolietroot(), t.lpath, t.mpath, t.bytes, 0);
}

udftree* editableimg_impl::loadudf(datasrc* src)
{
    if (!vd.extended())
        return nullptr;
    return new udftree(src, &st, &geo, 1);
}

editableimg_impl::edits editableimg_impl::currentedits() const
{
    return edits{*vd.dateof(), vd.volidof(), rrt.nextserial(), bc.following(),
                 rootdir.level(), jt ? jt->root()->level() : -1, last};
}

void editableimg_impl::swapedits(edits& e) noexcept
{
    vd.swapdate(e.date);
    vd.swapvolid(e.ident);
    rrt.swapserial(e.serial);
    bc.swapfollowing(e.boots);
    rootdir.swaplevel(e.level1);
    if (jt)
        jt->root()->swaplevel(e.jlevel1);
    std::swap(last, e.why);
}

partset::trees editableimg_impl::partition()
{
    partset::trees t = {&vd, &pt, jt ? jt->tables() : nullptr,
                        boost::bind(&editableimg_impl::rootlen, this),
                        boost::bind(&editableimg_impl::ptsize, this),
                        boost::bind(&editableimg_impl::jrootlen, this),
                        boost::bind(&editableimg_impl::jptsize, this)};
    return t;
}

namespace {

// Tells the host why its open is refused, where it asked to hear it (src
// is a datasrcx then); returns null.
editableimg* refuseopen(datasrc* src, bool inspect, const reason& r) noexcept
{
    if (inspect)
        static_cast<datasrcx*>(src)->refused(r.code, r.text);
    return nullptr;
}

} // namespace

editableimg* editableimg_impl::create(datasrc* src, uint32_t blocksize) noexcept
{
    const bool extended = (blocksize & EDITABLEISO_EXTENDED) != 0;
    const bool shared = (blocksize & EDITABLEISO_SHARED) != 0;
    const bool inspect = (blocksize & EDITABLEISO_INSPECT) != 0;
    const bool inspect2 = (blocksize & EDITABLEISO_INSPECT2) != 0;
    const options o = {extended, extended, inspect, shared, inspect2};
    // Only a host that asked for the inspection mode as documented (no bit
    // this library does not know) handed a datasrcx in: any other argument
    // with the bit set is refused as it always was, in silence.
    const uint32_t modes =
        EDITABLEISO_EXTENDED | EDITABLEISO_SHARED | EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2;
    const uint32_t known = modes | 0xFFFFu;
    const bool tell = inspect && extended && (blocksize & ~known) == 0;
    // Images that share one tree, and inspected ones, are extended images.
    if ((shared || inspect) && !extended)
        return refuseopen(src, tell,
                          because(ix_flags, "EDITABLEISO_SHARED and EDITABLEISO_INSPECT go with "
                                            "EDITABLEISO_EXTENDED"));
    if (inspect2 && !inspect)
        return refuseopen(src, tell,
                          because(ix_flags, "EDITABLEISO_INSPECT2 goes with EDITABLEISO_INSPECT"));
    blocksize &= ~modes;
    uint16_t b = 2048;
    while (b < blocksize && b <= 32767)
        b = static_cast<uint16_t>(b * 2);
    if (b != blocksize) // also any flag bit this library does not know
        return refuseopen(src, tell,
                          because(ix_flags, "the block size argument ", blocksize,
                                  " is no sector size of 2048 to 32768 bytes, or holds a flag "
                                  "bit this library does not know"));
    if (shared)
        return famimg::create(src, b, o);
    void* mem = liballoc(sizeof(editableimg_impl));
    if (!mem)
        return refuseopen(src, tell, because(ix_memory, "memory ran out"));
    try {
        return new (mem) editableimg_impl(src, b, o);
    } catch (const std::exception&) {
        const dravik::reason r = caught();
        libfree(mem);
        return refuseopen(src, tell, r);
    }
}

void editableimg_impl::release() noexcept
{
    this->~editableimg_impl();
    libfree(this);
}

editableimg::dir* editableimg_impl::root() noexcept
{
    return &rootdir;
}

editableimgex::exdir* editableimg_impl::exroot() noexcept
{
    return &rootdir;
}

int32_t editableimg_impl::rockridge() noexcept
{
    return rrt.rockridge() ? 1 : 0;
}

editableimgsh* editableimg_impl::openfurther() noexcept
{
    last = because(ix_mode, "openfurther: the image was opened without EDITABLEISO_SHARED");
    return nullptr;
}

uint16_t editableimg_impl::lbsize() noexcept
{
    return geo.lbsize;
}

uint32_t editableimg_impl::lbcnt() noexcept
{
    if (sealed)
        return sealed->lbcnt();
    try {
        return st.lbcnt();
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

void editableimg_impl::read(uint32_t lb, uint32_t count, void* buf) const
{
    const uint32_t n = st.lbcnt();
    if (n <= lb)
        throw std::invalid_argument("getlbs: bad lb");
    if (n - lb < count)
        throw std::invalid_argument("getlbs: bad lbcnt");
    st.getlbs(lb, count, static_cast<unsigned char*>(buf));
}

int32_t editableimg_impl::getlbs(uint32_t lb, uint32_t count, void* buf) noexcept
{
    if (sealed) // reads of a sealed image write nothing, not even a reason
        return sealed->getlbs(lb, count, static_cast<unsigned char*>(buf)) ? 1 : 0;
    try {
        read(lb, count, buf);
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

bool editableimg_impl::refusesealed() noexcept
{
    if (sealed)
        last = because(ix_mode, "the image is sealed: edits are refused");
    return sealed != nullptr;
}

int32_t editableimg_impl::setdate(const char* text) noexcept
{
    if (refusesealed())
        return 0;
    try {
        if (!text)
            throw refused<std::invalid_argument>(because(ix_argument, "no date text"));
        vd.setdate(parse_voltime(text));
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

int32_t editableimg_impl::setvolid(const char* text) noexcept
{
    if (refusesealed())
        return 0;
    try {
        volid v;
        try {
            v = parse_volid(text ? text : "");
        } catch (const std::invalid_argument&) {
            throw refused<std::invalid_argument>(
                because(ix_argument, "a volume identifier is 1 to 32 d-characters (A-Z, 0-9, _)"));
        }
        vd.setvolid(v);
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

int32_t editableimg_impl::seal() noexcept
{
    const int32_t r = dravik::seal(sealed, st, reader, geo.lbsize, &last);
    geo.sealed = sealed != nullptr;
    return r;
}

int32_t editableimg_impl::srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) noexcept
{
    return dravik::srcrun(sealed.get(), lb, offset, count);
}

uint32_t editableimg_impl::rootlen() const
{
    return rootdir.datalen();
}

uint32_t editableimg_impl::ptsize() const
{
    return pt.size();
}

uint32_t editableimg_impl::jrootlen() const
{
    return jt->rootlen();
}

uint32_t editableimg_impl::jptsize() const
{
    return jt->ptsize();
}

} // namespace dravik

extern "C" EDITABLEISO_API dravik::editableimg* EDITABLEISO_CALL
create_editableiso(dravik::datasrc* src, uint32_t blocksize) noexcept
{
    return dravik::editableimg_impl::create(src, blocksize);
}
