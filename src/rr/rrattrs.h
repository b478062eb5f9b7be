// What a served record's System Use field says of its entry for a host
// that lists a directory: the Rock Ridge PX attributes and the SL target.
// The field is read as the library serves it, the continuation areas it
// leads to through the served blocks, at most rrtree::maxareas of them.
#ifndef EDITABLEISO_RR_RRATTRS_H
#define EDITABLEISO_RR_RRATTRS_H

#include "rr/rripentry.h"

#include <boost/function.hpp>
#include <stdint.h>
#include <string>

namespace dravik {
namespace rr {

struct shown {
    px_entry px;
    bool haspx = false;
    bool haslink = false;
    std::string target; // SL, when haslink
};

// Reads the n bytes of field at (after LEN_SKP) into *out. block(lb)
// returns the served block lb (L bytes), or null when there is none.
// Throws what block throws.
void readshown(const byte* field, uint32_t n, uint32_t L,
               const boost::function<const byte*(uint32_t)>& block, shown* out);

} // namespace rr
} // namespace dravik

#endif
