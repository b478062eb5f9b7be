// What a partition entry of the system area covers in the source, in
// 512-byte sectors: the class decides how the entry follows the edit. An
// entry over what stays (the system area) stays; one that starts at an El
// Torito image follows the image; one over a run of the source whose ends
// have a place now (the whole volume, the volume from a partition offset,
// data after the volume, a gap filler, a run to the source's end) has both
// ends follow their sectors, so that a run that ends where the volume ends
// takes in what the edit added. Anything else (past the source's end, an
// end inside a structure the edit rewrites, or off a block boundary) the
// library cannot place.
#ifndef EDITABLEISO_SYSAREA_COVER_H
#define EDITABLEISO_SYSAREA_COVER_H

#include "sysarea/bootimages.h"
#include "sysarea/sectormap.h"

#include <stdint.h>
#include <string>

namespace dravik {

class cover {
public:
    enum kind {
        nothing,  // an unused entry
        sysarea,  // inside the system area
        image,    // starts at an El Torito image
        volume,   // from the start or a partition offset to the volume's end
        after,    // data after the volume
        toend,    // from inside the volume to the source's end
        run,      // a run inside the volume (a gap filler)
        unplaced, // what the library cannot place
    };

    // The sectors of the system area (area: its size), of the volume
    // (volend: its end) and the images that m and images hold; both
    // outlive this.
    cover(const sectormap* m, const bootimages* images, uint64_t area, uint64_t volend);
    cover(const cover&) = delete;
    cover& operator=(const cover&) = delete;

    // The class of the count sectors from first (count 0: nothing).
    kind of(uint64_t first, uint64_t count) const;
    // A short English name of k ("the volume", ...).
    static const char* name(kind k);
    // What to say of entry (its table and number: "GPT entry 3") over
    // [first, first + count) that is unplaced. Throws bad_alloc.
    static std::string unplacedwhy(const std::string& entry, uint64_t first, uint64_t count);

    // Where an entry of class k over [first, first + count) lies now,
    // for a run class: both ends follow their sectors.
    struct place {
        uint64_t first, count;
    };
    place now(uint64_t first, uint64_t count) const;

private:
    // True when source sector s, an end of a run, has a place now: in the
    // system area, at or past the source's end, or at the start of a block
    // that is free or the first of a structure.
    bool follows(uint64_t s) const;

    const sectormap* m;
    const bootimages* images;
    uint64_t area, volend;
};

} // namespace dravik

#endif
