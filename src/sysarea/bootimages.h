// The El Torito boot images as the partition tables of the system area see
// them, in 512-byte sectors: where each bootable image starts in the
// source, and where its contents lie once replaced. A partition entry that
// starts at one names that image: it follows the image's place (the
// source's sector map), and, once the image's contents are replaced by
// name, the new contents' place and size.
#ifndef EDITABLEISO_SYSAREA_BOOTIMAGES_H
#define EDITABLEISO_SYSAREA_BOOTIMAGES_H

#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace dravik {

class bootcat;

class bootimages {
public:
    // The bootable entries of bc (which outlives this), for blocks of
    // per sectors.
    bootimages(const bootcat* bc, uint32_t per);
    bootimages(const bootimages&) = delete;
    bootimages& operator=(const bootimages&) = delete;

    // The source sectors where the bootable images start, in catalog order.
    const std::vector<uint64_t>& starts() const { return srcstarts; }
    // True when source sector s is where a bootable image starts.
    bool isstart(uint64_t s) const;

    // The new contents of the image that starts at source sector s, once
    // replaced by name.
    struct span {
        uint64_t first;  // their first sector
        uint64_t length; // their length in bytes
    };
    // {0, 0} when no image starts at s or its contents are the source's
    // (or empty: no partition can span those, the entries stay as they were).
    span replaced(uint64_t s) const;

    // The last sector now of a partition that is no image's and spans
    // [first, last] now, [srcfirst, srclast] in the source: last, or the
    // sector before a replaced image's new contents when the partition
    // reaches into them now and did not hold that image in the source (a
    // gap filler of xorriso's that grew over what was added), so that it
    // does not overlap the image's own partition.
    uint64_t clip(uint64_t srcfirst, uint64_t srclast, uint64_t first, uint64_t last) const;

private:
    // replaced() of the k-th start.
    span replacedat(size_t k) const;

    const bootcat* bc;
    uint32_t per;
    std::vector<uint64_t> srcstarts;
    std::vector<size_t> entry; // the catalog entry of each start
};

// Units of unit bytes that length bytes fill, the last one partly.
inline uint64_t unitsof(uint64_t length, uint64_t unit)
{
    return (length + unit - 1) / unit;
}

} // namespace dravik

#endif
