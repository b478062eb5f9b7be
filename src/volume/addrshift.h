// The block addresses written in the structures of a directory tree, found
// in their bytes, for a second tree that copies the first with every
// address counted from another origin (xorriso's -partition_offset: the
// tree of the first partition, whose blocks count from block 16). Three
// places hold addresses: a directory record's Location of Extent (9.1.3),
// the location of a SUSP CE entry (continuation area) and of a Rock Ridge
// CL or PL entry (relocated directories), each both-endian 32 (7.3.3); a
// path table record's Location of Extent is the third form (pathts.h).
#ifndef EDITABLEISO_VOLUME_ADDRSHIFT_H
#define EDITABLEISO_VOLUME_ADDRSHIFT_H

#include "iso/codec.h"

#include <boost/function.hpp>
#include <stdint.h>

namespace dravik {

// A block address of the first tree to the second tree's address of the
// same thing.
typedef boost::function<uint32_t(uint32_t)> lbmap;

namespace addrshift {

// SUSP entry fields (SUSP 5.1, RRIP 4.1.5): signature at 0, LEN at 2;
// CE's location at 4, offset at 12, length at 20 (28 bytes); CL's and PL's
// location at 4 (12 bytes).
enum { su_sig = 0, su_len = 2, su_loc = 4, ce_off = 12, ce_len = 20, ce_size = 28, link_size = 12 };
// Directory record fields (ISO 9660 9.1): LEN_DR at 0, extent at 2, data
// length at 10, LEN_FI at 32, identifier at 33.
enum { dr_len = 0, dr_extent = 2, dr_datalen = 10, dr_lenfi = 32, dr_id = 33, dr_min = 34 };

// Calls v(field, ce) for every address field of the SUSP entries in the n
// bytes at p: field points at the both-endian location, ce at the entry
// when it is a CE entry (else null). Stops at ST, at a LEN below 4 and at
// an entry that runs past n.
template <class V> void eachsusp(unsigned char* p, uint32_t n, V&& v)
{
    for (uint32_t q = 0; n - q >= 4;) {
        unsigned char* e = p + q;
        const uint32_t len = e[su_len];
        if (len < 4 || len > n - q || (e[0] == 'S' && e[1] == 'T'))
            return;
        if (e[0] == 'C' && e[1] == 'E' && len >= ce_size)
            v(e + su_loc, e);
        else if (((e[0] == 'C' && e[1] == 'L') || (e[0] == 'P' && e[1] == 'L')) &&
                 len >= link_size)
            v(e + su_loc, static_cast<unsigned char*>(nullptr));
        q += len;
    }
}

// Calls v as eachsusp does for the extent of every record of the
// directory block of L bytes at b (ce null) and for the address fields of
// its System Use field, whose entries begin skip bytes in (SUSP LEN_SKP),
// or at once for the field that begins with SP. Records stand from byte 0
// until a zero LEN_DR or one that does not fit.
template <class V> void eachrecord(unsigned char* b, uint32_t L, uint8_t skip, V&& v)
{
    for (uint32_t p = 0; L - p >= dr_min;) {
        unsigned char* r = b + p;
        const uint32_t len = r[dr_len];
        if (len < dr_min || len > L - p || uint32_t(dr_id) + r[dr_lenfi] > len)
            return;
        v(r + dr_extent, static_cast<unsigned char*>(nullptr));
        uint32_t su = dr_id + r[dr_lenfi] + (r[dr_lenfi] % 2 == 0);
        if (su < len && !(len - su >= 2 && r[su] == 'S' && r[su + 1] == 'P'))
            su = su + skip < len ? su + skip : len;
        if (su < len)
            eachsusp(r + su, len - su, v);
        p += len;
    }
}

// Rewrites the both-endian address at field as f of the address there.
inline void rewrite(unsigned char* field, const lbmap& f)
{
    wr32both(f(rd32le(field)), field);
}

} // namespace addrshift
} // namespace dravik

#endif
