// The block map of a sealed image: the edited image frozen as runs of
// source blocks, of zero blocks, of a host reader's bytes, and of blocks
// the library made, rendered once into a buffer the map owns. A block
// the library makes that comes out as the source block it replaces is
// kept as that source block, so an image whose structures did not move
// keeps them as source runs.
//
// Reading the map changes nothing and throws nothing, so any number of
// threads may read one map, and other maps, at once, while other images
// are edited: it asks only the source reader and the readers of added
// files, which must then allow concurrent reads.
#ifndef EDITABLEISO_STORE_SEALEDMAP_H
#define EDITABLEISO_STORE_SEALEDMAP_H

#include "runtime/reason.h"
#include "store/store.h"

#include <memory>
#include <stdint.h>
#include <vector>

namespace dravik {

class datasrc;

class sealedmap {
public:
    // Renders every block of st the library makes (st's sequences may
    // change their own buffers while they render) and reads the source
    // blocks they replace. Throws bad_alloc, error_io on a failed source
    // read, and what the sequences throw.
    sealedmap(const store& st, datasrc* src, uint16_t lbsize);
    sealedmap(const sealedmap&) = delete;
    sealedmap& operator=(const sealedmap&) = delete;

    uint32_t lbcnt() const { return blocks; }
    // Writes blocks [lb, lb + count) into buf (count * L bytes); false when
    // the range is not within lbcnt() or a reader fails (the buffer's
    // contents are then undefined).
    bool getlbs(uint32_t lb, uint32_t count, unsigned char* buf) const noexcept;
    // Whether block lb is the source's, unchanged: 1 with its byte offset in
    // the source in *offset and in *count the blocks from lb on that follow
    // it there unchanged; 2 with *count the blocks from lb on that are not
    // (none of them is a source block); 0 when lb is not below lbcnt().
    int32_t srcrun(uint32_t lb, uint64_t* offset, uint32_t* count) const noexcept;
    // Bytes of blocks the map holds rendered.
    uint64_t rendered() const { return bytes.size(); }

private:
    enum kinds : uint8_t { source, zeros, made, reader };
    struct run {
        uint32_t lb, count;
        kinds kind;
        // source: the source block at lb; made: the block of bytes at lb;
        // reader: the reader's byte at lb
        uint64_t at;
        datasrc* from; // reader: the reader, whose length is size
        uint64_t size;
    };

    // Enters r after the last run, joined to it when r continues it.
    void add(const run& r);
    // The runs of a sequence's piece p: its reader's bytes, or its blocks
    // rendered, each kept as the source block it replaces when equal;
    // scratch holds 2 * renderstep blocks.
    void addsequence(const store::piece& p, unsigned char* scratch);
    // The run that holds lb, which is below lbcnt().
    size_t find(uint32_t lb) const;
    // Serves k blocks of run r from its block off into buf.
    bool serve(const run& r, uint32_t off, uint32_t k, unsigned char* buf) const noexcept;

    datasrc* src;
    uint16_t L;
    uint32_t blocks;
    std::vector<run> runs;
    std::vector<unsigned char> bytes;
};

// What an image does to seal: makes m the map of st unless it has one. 1,
// or 0, m as it was and the reason in *why: ix_memory, or the code of the
// failed read (ix_read for the source, ix_fileread for an added file's
// reader).
int32_t seal(std::unique_ptr<sealedmap>& m, const store& st, datasrc* src, uint16_t lbsize,
             reason* why) noexcept;
// m's srcrun; 0 when m or an out pointer is null.
int32_t srcrun(const sealedmap* m, uint32_t lb, uint64_t* offset, uint32_t* count) noexcept;

} // namespace dravik

#endif
