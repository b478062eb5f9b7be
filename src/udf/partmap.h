// ECMA-167 3/10.7: the logical volume descriptor's partition maps. Type 1
// maps a logical partition onto a partition descriptor one to one; type 2
// (UDF 2.2.8 - 2.2.10: virtual, sparable and metadata partitions) remaps
// blocks through structures this volume does not keep. Each kind is a class
// behind partmap.
#ifndef EDITABLEISO_UDF_PARTMAP_H
#define EDITABLEISO_UDF_PARTMAP_H

#include "udf/le.h"

#include <stdint.h>

namespace dravik {
namespace udf {

class partmap {
public:
    // Bytes the map takes (its Uint8 length field at 1).
    virtual unsigned size() const = 0;
    // Null when the volume keeps a partition mapped so; else the reason.
    virtual const char* refusal() const = 0;
    // The partition number of the partition descriptor mapped.
    virtual uint16_t partition() const = 0;

protected:
    partmap() {}
    ~partmap() {}
};

// 3/10.7.2: Uint8 type 1 (0), Uint8 length 6 (1), Uint16 volume sequence
// number (2), Uint16 partition number (4).
class type1map : public partmap {
public:
    static constexpr unsigned type = 0, length = 1, volseq = 2, number = 4, bytes = 6;
    explicit type1map(const byte* p) : part(get16(p + number)) {}
    unsigned size() const override { return bytes; }
    const char* refusal() const override { return nullptr; }
    uint16_t partition() const override { return part; }

private:
    uint16_t part;
};

// 3/10.7.3: Uint8 type 2 (0), Uint8 length 64 (1), partition type
// identifier (4, regid: "*UDF Virtual Partition", "*UDF Sparable
// Partition", "*UDF Metadata Partition"), then per UDF 2.2.8 the volume
// sequence number (36) and partition number (38).
class type2map : public partmap {
public:
    static constexpr unsigned type = 0, length = 1, ident = 4, volseq = 36, number = 38, bytes = 64;
    explicit type2map(const byte* p);
    unsigned size() const override { return bytes; }
    const char* refusal() const override { return why; }
    uint16_t partition() const override { return part; }

private:
    const char* why;
    uint16_t part;
};

} // namespace udf
} // namespace dravik

#endif
