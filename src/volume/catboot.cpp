#include "volume/catboot.h"

#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"

namespace dravik {

uint32_t rbaof(uint32_t lb, uint32_t per)
{
    if (lb % per != 0)
        throw error_internal(
            because(ix_internal, "a boot image lies off an El Torito sector boundary at block ", lb));
    return lb / per;
}

bool catboot::isentry(const unsigned char* r)
{
    return r[be_indicator] == bootable || r[be_indicator] == notbootable;
}

catboot::catboot(const unsigned char* r, unsigned char p, const store* s, uint32_t n)
    : catentry(r), st(s), now(nullptr), len(0), plat(p), per(n), srcload(rd32le(r + be_loadrba) * n)
{
}

void catboot::write(unsigned char* out) const
{
    memcpy(out, bytes, size);
    wr32le(rbaof(lbnow(), per), out + be_loadrba);
}

uint32_t catboot::lbnow() const
{
    return now ? st->lbof(now) : st->maplb(srcload);
}

uint16_t catboot::sectors() const
{
    return rd16le(bytes + be_count);
}

void catboot::follow(const lbseq* seq, uint64_t length, uint16_t count)
{
    now = seq;
    len = length;
    wr16le(count, bytes + be_count);
}

} // namespace dravik
