#include "volume/jolietdesc.h"

#include "volume/standin.h"
#include "iso/codec.h"

#include <string.h>

namespace dravik {

bool jolietdesc::isjoliet(const unsigned char* raw)
{
    const unsigned char* e = raw + vd_escape;
    return raw[vd_type] == 2 && raw[vd_version] == 1 && (raw[vd_flags] & 1) == 0 &&
           e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

namespace {

class grownspace {
public:
    grownspace(const lbfunc& p, int64_t d) : primary(p), delta(d) {}
    uint32_t operator()() const
    {
        const int64_t v = int64_t(primary()) + delta;
        return v < 0 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
    }

private:
    lbfunc primary;
    int64_t delta; // the descriptor's recorded value less the primary's
};

} // namespace

lbfunc jolietdesc::ownspace(const unsigned char* raw, const lbfunc& primary, uint32_t recorded)
{
    return grownspace(primary, int64_t(rd32le(raw + vd_volspace)) - int64_t(recorded));
}

void jolietdesc::write(unsigned char* out) const
{
    if (*live)
        primarydesc::write(out);
    else
        standin::terminate(out, secsize);
}

} // namespace dravik
