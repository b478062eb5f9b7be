#include "volume/primarydesc.h"

#include "store/store.h"
#include "iso/codec.h"

#include <string.h>

namespace dravik {

primarydesc::primarydesc(const unsigned char* raw, uint32_t S, const store* s,
                         const lbfunc& vs, const lbfunc& rl, const lbfunc& ps, const voltime* d,
                         uint32_t o)
    : voldesc(raw, S), st(s), volspace(vs), rootlen(rl), ptsize(ps), date(d),
      rootlb(rd32le(raw + vd_rootlb)), lpath(rd32le(raw + vd_lpath)), mpath(rd32be(raw + vd_mpath)),
      origin(o)
{
}

uint32_t primarydesc::at(uint32_t b) const
{
    return st->maplb(b + origin) - origin;
}

void primarydesc::write(unsigned char* out) const
{
    memcpy(out, sector, secsize);
    wr32both(volspace(), out + vd_volspace);
    wr32both(at(rootlb), out + vd_rootlb);
    wr32both(rootlen(), out + vd_rootlen);
    wr32le(at(lpath), out + vd_lpath);
    wr32be(at(mpath), out + vd_mpath);
    wr32both(ptsize(), out + vd_ptsize);
    memcpy(out + vd_moddate, date->b, sizeof date->b);
    if (ident && ident->set)
        memcpy(out + volid::vd_volid, joliet ? ident->joliet : ident->primary, volid::size);
}

} // namespace dravik
