// Where new blocks of the UDF structures go: asked of the volume's owner
// (the image's block store, or a test's allocator), so that the volume
// decides nothing about placement.
#ifndef EDITABLEISO_UDF_BLOCKALLOC_H
#define EDITABLEISO_UDF_BLOCKALLOC_H

#include <stdint.h>

namespace dravik {
namespace udf {

class blockalloc {
public:
    // Returns true and, in *first, the first of count consecutive absolute
    // blocks that nothing else uses; false when there is no room.
    virtual bool take(uint32_t count, uint32_t* first) noexcept = 0;
    // Takes back count blocks from first: blocks taken before, or blocks of
    // the source that the volume's structures no longer use.
    virtual void give(uint32_t first, uint32_t count) noexcept = 0;

protected:
    blockalloc() {}
    ~blockalloc() {}
};

} // namespace udf
} // namespace dravik

#endif
