#include "rr/rrattrs.h"

#include "rr/rrtree.h"
#include "rr/suspentry.h"

namespace dravik {
namespace rr {

namespace {

// Reads the entries of one area; the continuation it names, if any, into
// *next.
void readarea(const byte* a, uint32_t n, uint32_t L, shown* out, slpath* link, ce_entry* next,
              bool* hasnext)
{
    walker it(a, n);
    rr::entry e;
    while (it.next(&e)) {
        const byte* p = a + e.at;
        ce_entry ce;
        px_entry px;
        sl_entry sl;
        if (ce_entry::parse(p, e.len, &ce)) {
            if (ce.offset < L && ce.length <= L - ce.offset) {
                *next = ce;
                *hasnext = true;
            }
        } else if (!out->haspx && px_entry::parse(p, e.len, &px)) {
            out->px = px;
            out->haspx = true;
        } else if (sl_entry::parse(p, e.len, &sl)) {
            out->haslink = true;
            link->append(sl);
        }
    }
}

} // namespace

void readshown(const byte* field, uint32_t n, uint32_t L,
               const boost::function<const byte*(uint32_t)>& block, shown* out)
{
    slpath link;
    ce_entry next;
    bool hasnext = false;
    readarea(field, n, L, out, &link, &next, &hasnext);
    for (unsigned k = 0; k < rrtree::maxareas && hasnext; ++k) {
        hasnext = false;
        const byte* b = block(next.location);
        if (!b)
            break;
        readarea(b + next.offset, next.length, L, out, &link, &next, &hasnext);
    }
    out->target = link.text();
}

} // namespace rr
} // namespace dravik
