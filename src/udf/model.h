// The UDF volume of a bridge as the library keeps it: every descriptor of
// the volume structures as its block was read, the file set, and the tree
// of ICBs (file entries) with their allocation extents and, for
// directories, their file identifier descriptors in recorded order. The
// model owns no file data: an extent only names where data lies.
#ifndef EDITABLEISO_UDF_MODEL_H
#define EDITABLEISO_UDF_MODEL_H

#include "udf/ad.h"
#include "udf/le.h"
#include "udf/placement.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace udf {

typedef std::vector<byte> bytes;

// A descriptor kept whole: the block it was read from (L bytes) and where.
struct descblock {
    uint32_t lb; // absolute, or relative to the partition in the file set
    bytes b;
};

// One file identifier descriptor, as recorded (tag, padding and all); its
// tag location follows where it lands in the directory's data.
struct fidrec {
    static constexpr uint32_t none = 0xFFFFFFFFu;
    bytes raw;
    uint32_t child; // the node it names; none for the parent and deleted ones
};

// One ICB: a file entry or an extended file entry.
struct node {
    uint32_t icb;    // block of the entry, relative to the partition
    uint32_t parent; // a directory's parent directory (the root: itself)
    bytes head;      // the entry's bytes before its allocation descriptors
    bytes tail;      // the block's bytes from tailoff when not all zero
    uint32_t tailoff;
    byte adkind;     // ad_short, ad_long or ad_inicb
    bool dir;
    bool gone;       // removed: its block no longer the volume's
    std::vector<extent> exts; // the data's extents (ad_short, ad_long)
    bytes inicb;              // the data in the entry (ad_inicb)
    std::vector<fidrec> fids; // a directory's identifiers in order

    // Bytes of the allocation descriptors (or in-ICB data) the entry
    // records now.
    uint32_t adbytes() const;
};

struct volume {
    uint32_t L;      // logical block size
    uint32_t N;      // blocks of the source volume
    uint16_t udfrev; // the domain identifier's UDF revision (0x0102, 0x0260, ...)
    std::vector<descblock> vrs;       // BEA01, NSR02/NSR03, TEA01
    std::vector<descblock> anchors;   // the source's anchor blocks
    std::vector<descblock> mainseq;   // main volume descriptor sequence, TD included
    std::vector<descblock> resseq;    // reserve one
    std::vector<descblock> integrity; // the integrity sequence (LVID first)
    std::vector<descblock> fileset;   // the file set descriptor sequence
    uint32_t pstart;  // the partition's first block
    uint32_t plen0;   // its length in the source
    uint32_t plen;    // its length now
    std::vector<node> nodes;
    uint32_t root;
    // The integrity descriptor's counts as the source recorded them, and
    // the edits' changes to them.
    uint64_t nextuid;
    uint32_t files, dirs;
    uint32_t free0, size0;
    int64_t freedelta; // blocks freed by edits less blocks taken inside the source partition

    // Blocks the volume has now; its last holds an anchor.
    uint32_t lbcnt() const;
    // The partition-relative block that holds byte off of node n's data,
    // or n's own block for in-ICB data. Requires off within its extents.
    uint32_t blockat(const node& n, uint64_t off) const;
    // Bytes [off, off + len) of node n's directory data (zeros past its
    // end) into out: its identifiers one after another, each tag sealed
    // with the block it lands in and naming its entry where those blocks
    // lie now (at m, or where the model has them when null). Takes no
    // memory for identifiers of up to 4 KiB (every one UDF writes).
    // Throws std::bad_alloc.
    void dirbytes(const node& n, uint64_t off, byte* out, uint32_t len,
                  const placement* m = nullptr) const;
    // The partition-relative block rel where it lies now (at m; rel itself
    // when m is null).
    uint32_t relnow(const placement* m, uint32_t rel) const
    {
        return m ? m->where(pstart + rel) - pstart : rel;
    }
    // The partition's length where its blocks lie now.
    uint32_t plennow(const placement* m) const
    {
        return m && plen ? m->past(pstart, pstart + plen) - pstart : plen;
    }
    // The directory data's length.
    uint64_t dirsize(const node& n) const;
};

// Returns the UTF-8 name the identifier descriptor raw records (empty for
// the parent); false when it is not compressed unicode.
bool fidname(const bytes& raw, std::string* out);

// Returns blocks that len bytes take.
inline uint64_t blocksof(uint64_t len, uint32_t L) { return (len + L - 1) / L; }

} // namespace udf
} // namespace dravik

#endif
