// The inspection slots of the image object: its root, the reason of the
// last refusal, its facts and boot entries.
#include "image/editableimg_impl.h"
#include "runtime/errors.h"

#include <string.h>

namespace dravik {

editableimgix::ixdir* editableimg_impl::ixroot() noexcept
{
    if (!geo.opts.inspect)
        last = because(ix_mode, "inspection needs EDITABLEISO_INSPECT at the open");
    return geo.opts.inspect ? &rootdir : nullptr;
}

int32_t editableimg_impl::reason(const char** text) noexcept
{
    if (text)
        *text = last.text;
    return last.code;
}

int32_t editableimg_impl::facts(ixfacts* out) noexcept
{
    try {
        needinspect(out);
        // The primary descriptor's identifier as served now: the one set,
        // else the source's (its first descriptor is the primary).
        const volid& v = vd.volidof();
        const unsigned char* id = v.set ? v.primary : vd.source(0) + volid::vd_volid;
        size_t n = volid::size;
        while (n != 0 && (id[n - 1] == ' ' || id[n - 1] == 0))
            --n;
        shownvolid.assign(reinterpret_cast<const char*>(id), n);
        const sysarea::description d = sa.describe();
        ixfacts f;
        f.volid = shownvolid.c_str();
        f.sysarea = d.why;
        f.flags = (rrt.rockridge() ? IX_ROCKRIDGE : 0) | (jt ? IX_JOLIET : 0) |
                  (ps.kept() ? IX_PARTITION : 0) | (st.srcend() > geo.volspace ? IX_TRAILING : 0) |
                  (d.maintained ? IX_SYSMAINTAINED : 0);
        f.sakinds = d.kinds;
        f.bootcount = uint32_t(bc.bootentries());
        f.catalog = st.maplb(vd.bootcatlb());
        f.lbcnt = st.lbcnt();
        f.volspace = geo.volspace;
        *out = f;
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

int32_t editableimg_impl::bootentry(uint32_t i, ixboot* out) noexcept
{
    try {
        needinspect(out);
        if (i >= bc.bootentries())
            throw refused<std::invalid_argument>(
                because(ix_notfound, "no boot entry ", i, " in a catalog of ", bc.bootentries()));
        const catboot& b = bc.bootentry(i);
        ixboot x;
        x.lb = b.lbnow();
        x.length = 0;
        shownpath = rootdir.pathat(x.lb, &x.length);
        x.path = shownpath.c_str();
        x.platform = b.platform();
        x.emulation = b.media();
        x.loadsize = b.sectors();
        x.bootable = b.isbootable() ? 1 : 0;
        x.infotable = bc.carriesinfo(b.load()) ? 1 : 0;
        *out = x;
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

void editableimg_impl::needinspect(const void* out) const
{
    if (!geo.opts.inspect)
        throw refused<std::invalid_argument>(
            because(ix_mode, "inspection needs EDITABLEISO_INSPECT at the open"));
    if (!out)
        throw refused<std::invalid_argument>(because(ix_argument, "a null result pointer"));
}

uint32_t editableimg_impl::extentcount(editableimgix::ixdir* d, uint32_t i) noexcept
{
    try {
        needinspect(d);
        return static_cast<dir_impl*>(d)->extents(i, 0, nullptr);
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

int32_t editableimg_impl::extent(editableimgix::ixdir* d, uint32_t i, uint32_t k,
                                 ixextent* out) noexcept
{
    try {
        needinspect(d);
        needinspect(out);
        static_cast<dir_impl*>(d)->extents(i, k, out);
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

int32_t editableimg_impl::udf(ixudf* out) noexcept
{
    try {
        needinspect(out);
        if (!geo.opts.inspect2)
            throw refused<std::invalid_argument>(
                because(ix_mode, "the UDF facts need EDITABLEISO_INSPECT2 at the open"));
        if (!ut)
            throw refused<std::invalid_argument>(because(ix_notfound, "the image has no UDF volume"));
        ut->facts(out);
        return 1;
    } catch (const std::exception&) {
        last = caught();
        return 0;
    }
}

} // namespace dravik
