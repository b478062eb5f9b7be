// The Rock Ridge entries of a record the host adds to a Rock Ridge tree:
// NM (the entry's name), PX (mode, a live link count, user, group and, in
// a tree whose PX entries carry them, a serial number), TF (the date
// given) and, for a symbolic link, SL (its target), behind the skip bytes of SP and, in an RRIP 1.09 style tree, an
// RR entry. What the record has no room for goes to a continuation area.
#ifndef EDITABLEISO_RR_NEWENTRIES_H
#define EDITABLEISO_RR_NEWENTRIES_H

#include "iso/datetime.h"
#include "iso/sufield.h"
#include "store/lbfunc.h"

#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace rr {

class rrtree;

// What an added record's entries say.
struct newentry {
    std::string name; // NM content; empty for no NM (the "." and ".." records)
    uint32_t mode;    // PX file mode, type bits included
    uint32_t uid, gid, serial;
    lbfunc links;     // PX links, live
    dirtime t;        // every TF stamp
    std::string target; // a symbolic link's SL target; empty for none
};

// Longest record the library writes: LEN_DR stays even.
const uint32_t maxrecord = 254;

// The entries of a continuation area, live fields included.
struct contbytes {
    std::string bytes;
    std::vector<livefield> live;
};

// The System Use field of an added record whose File Identifier has idlen
// bytes (<= 221). When the entries do not all fit in the record, the last
// ones go to *cont (left empty otherwise; at most 335 bytes without SL,
// else as long as the target makes them), and the field
// ends with a CE of offset 0 whose location is celoc. Null when even that
// CE does not fit: so long an identifier leaves no room for entries.
std::shared_ptr<sufield> makefield(const rrtree& tree, const newentry& e, uint32_t idlen,
                                   const lbfunc& celoc, contbytes* cont);

// The NM name a record added by its identifier gets: id without its
// version (";1") and the dot that ends an identifier with no extension.
std::string namefromid(const std::string& id);

} // namespace rr
} // namespace dravik

#endif
