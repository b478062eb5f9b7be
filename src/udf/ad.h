// ECMA-167 4/14.14: allocation descriptors. A file entry's descriptors are
// all of one kind, named by the ICB tag's flags (bits 0-2): 0 short_ad, 1
// long_ad, 2 ext_ad (not kept), 3 the data recorded in the entry itself.
// Each recorded kind is a class behind adform; an extent keeps every field
// of either so that a descriptor is written back as it was read.
#ifndef EDITABLEISO_UDF_AD_H
#define EDITABLEISO_UDF_AD_H

#include "udf/le.h"

#include <stdint.h>

namespace dravik {
namespace udf {

// One extent of a file's or directory's data.
struct extent {
    uint32_t len;  // extent length: bytes in bits 0-29, extent type in 30-31
    uint32_t pos;  // first logical block, relative to the partition
    uint16_t part; // partition reference number (long_ad only)
    byte iu[6];    // implementation use (long_ad only; UDF 2.3.10.1: flags, unique ID)

    static constexpr uint32_t maxbytes = 0x3FFFFFFF;
    // Extent types (4/14.14.1.1).
    static constexpr uint32_t recorded = 0, allocated = 1, unallocated = 2, continued = 3;

    uint32_t bytes() const { return len & maxbytes; }
    uint32_t type() const { return len >> 30; }
};

// ICB tag flags, allocation descriptor type (4/14.6.8).
const byte ad_short = 0, ad_long = 1, ad_ext = 2, ad_inicb = 3;

class adform {
public:
    // Bytes one descriptor takes.
    virtual unsigned size() const = 0;
    // The ICB flags' value for this kind.
    virtual byte kind() const = 0;
    // Reads the descriptor at p.
    virtual extent read(const byte* p) const = 0;
    // Writes e at p, size() bytes.
    virtual void write(const extent& e, byte* p) const = 0;

protected:
    constexpr adform() {}
    ~adform() = default;
};

// Returns the form of kind ad_short or ad_long; null for any other kind.
const adform* adformof(byte kind);

// 4/14.14.2 short_ad: Uint32 extent length (0), Uint32 extent position (4).
class shortad : public adform {
public:
    static constexpr unsigned length = 0, position = 4, bytes = 8;
    constexpr shortad() {}
    unsigned size() const override { return bytes; }
    byte kind() const override { return ad_short; }
    extent read(const byte* p) const override;
    void write(const extent& e, byte* p) const override;
};

// 4/14.14.2 long_ad: Uint32 extent length (0), lb_addr extent location
// (block 4, partition reference 8), implementation use (10, 6 bytes).
class longad : public adform {
public:
    static constexpr unsigned length = 0, block = 4, partref = 8, impuse = 10, bytes = 16;
    constexpr longad() {}
    unsigned size() const override { return bytes; }
    byte kind() const override { return ad_long; }
    extent read(const byte* p) const override;
    void write(const extent& e, byte* p) const override;
};

} // namespace udf
} // namespace dravik

#endif
