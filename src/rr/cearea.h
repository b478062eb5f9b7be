// A continuation area the library makes: one new block holding the system
// use entries of an added record that its System Use field has no room
// for, served from those bytes (their live fields as they are now) and
// zeros.
#ifndef EDITABLEISO_RR_CEAREA_H
#define EDITABLEISO_RR_CEAREA_H

#include "iso/sufield.h"
#include "store/lbseq.h"

#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace rr {

class cearea : public lbseq {
public:
    // Requires bytes.size() <= L and every live field inside bytes.
    cearea(const std::string& bytes, const std::vector<livefield>& live, uint16_t lbsize)
        : bytes(bytes), live(live), L(lbsize)
    {
    }
    cearea(const cearea&) = delete;
    cearea& operator=(const cearea&) = delete;

    uint32_t lbcnt() const override { return 1; }
    void getlbs(uint32_t lb, uint32_t count, unsigned char* buf) override;

private:
    std::string bytes;
    std::vector<livefield> live;
    uint16_t L;
};

} // namespace rr
} // namespace dravik

#endif
