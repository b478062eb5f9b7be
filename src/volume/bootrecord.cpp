#include "volume/bootrecord.h"

#include "store/store.h"
#include "iso/codec.h"
#include "runtime/errors.h"

#include <string.h>

namespace dravik {

namespace {

const char eltorito[] = "EL TORITO SPECIFICATION";

} // namespace

bool bootrecord::iseltorito(const unsigned char* raw)
{
    unsigned char sysid[32] = {};
    memcpy(sysid, eltorito, sizeof eltorito - 1);
    return memcmp(raw + br_sysid, sysid, sizeof sysid) == 0;
}

bootrecord::bootrecord(const unsigned char* raw, const store* s, const geometry* g, uint32_t c)
    : voldesc(raw, g->secsize), st(s), geo(g), catlb(c)
{
}

void bootrecord::write(unsigned char* out) const
{
    const uint32_t c = st->maplb(catlb);
    if (c % geo->lbpersec != 0)
        throw error_internal(
            because(ix_internal, "the boot catalog lies off a sector boundary at block ", c));
    memcpy(out, sector, secsize);
    wr32le(c / geo->lbpersec, out + br_catalog);
}

} // namespace dravik
