// Reading a bridge's UDF volume into the model. Every length and count the
// source records is bounded before it is used: descriptor sequences by
// their extents, the tree by the partition (each entry is read once, every
// directory's data counted against the partition's size), so a hostile
// source is refused, never followed round a loop or past its end.
#ifndef EDITABLEISO_UDF_LOADER_H
#define EDITABLEISO_UDF_LOADER_H

#include "editableiso.h"
#include "udf/model.h"

namespace dravik {
namespace udf {

// Why a source's UDF volume is not loaded: a layout the volume does not
// keep (unsupported) or a broken structure; code classes it for the host
// (ix_unsupported, ix_descriptors for the volume structures, ix_record for
// the file set's tree, ix_loop, ix_overlap).
struct refusal {
    const char* why;
    bool unsupported;
    ixcode code;
};

// Requires src valid to read, its size known. Returns true and the volume
// in *v; false and the reason in *r when the source has no UDF volume
// recognition sequence (why: "no UDF volume recognition sequence"), when
// its layout is one the model does not keep, or when a structure is
// broken. Throws error_io when a read fails, std::bad_alloc.
bool loadvolume(datasrc* src, volume* v, refusal* r);

} // namespace udf
} // namespace dravik

#endif
