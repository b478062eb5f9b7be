// Where the volume's blocks lie now. The model names every block by the
// number it had when it was read or taken (the source's, or one its
// allocator gave); an image whose other structures grow moves blocks of
// the volume, and the writer records each address as where() says it lies
// at that moment, so that the volume stays whole however its blocks move.
#ifndef EDITABLEISO_UDF_PLACEMENT_H
#define EDITABLEISO_UDF_PLACEMENT_H

#include <stdint.h>

namespace dravik {
namespace udf {

class placement {
public:
    // Returns the absolute block where the model's absolute block lb lies
    // now. Requires lb a block the model names; does not throw.
    virtual uint32_t where(uint32_t lb) const noexcept = 0;
    // Returns one past the last absolute block where any of the model's
    // blocks [first, end) that the volume holds (the source's partition,
    // blocks taken since) lies now; they need not keep their order.
    virtual uint32_t past(uint32_t first, uint32_t end) const noexcept = 0;

protected:
    placement() {}
    ~placement() {}
};

} // namespace udf
} // namespace dravik

#endif
