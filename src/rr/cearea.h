// A continuation area the library makes: one block holding the system use
// entries of an added record that its System Use field has no room for,
// written from those bytes (their live fields as they are now) and zeros.
// The directory holding the record serves it right after its records, where
// readers that read an image in one pass (libarchive) look for it.
#ifndef EDITABLEISO_RR_CEAREA_H
#define EDITABLEISO_RR_CEAREA_H

#include "iso/sufield.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace rr {

class cearea {
public:
    // An area of no entries yet, in a block of lbsize bytes.
    explicit cearea(uint16_t lbsize) : L(lbsize) {}
    // Sets the entries. Requires b.size() <= L and every live field of
    // l inside b.
    void set(const std::string& b, const std::vector<livefield>& l)
    {
        bytes = b;
        live = l;
    }
    // The entries and their live fields, as set.
    const std::string& entries() const { return bytes; }
    const std::vector<livefield>& fields() const { return live; }
    // Exchanges the entries with o's.
    void swap(cearea& o) noexcept
    {
        bytes.swap(o.bytes);
        live.swap(o.live);
    }
    cearea(const cearea&) = delete;
    cearea& operator=(const cearea&) = delete;

    // Writes the block, L bytes, at buf.
    void write(unsigned char* buf) const;

private:
    std::string bytes;
    std::vector<livefield> live;
    uint16_t L;
};

} // namespace rr
} // namespace dravik

#endif
