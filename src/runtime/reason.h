// The reason of a refusal: an ixcode of the public header and a short
// English sentence with the particulars ("directory loop at block 24").
// Every exception the library throws carries one (runtime/errors.h); the
// host-facing operations that catch them keep it in the image's record.
#ifndef EDITABLEISO_RUNTIME_REASON_H
#define EDITABLEISO_RUNTIME_REASON_H

#include "editableiso.h"

#include <stdint.h>

namespace dravik {

struct reason {
    static const unsigned maxtext = 159;
    int32_t code;
    char text[maxtext + 1];
};

// No number in a sentence.
const uint64_t nonum = ~uint64_t(0);

// The reason code with the sentence head, n in decimal (unless nonum),
// tail, m (unless nonum) and tail2, cut to reason::maxtext bytes. Takes no
// memory and cannot fail.
reason because(int32_t code, const char* head, uint64_t n = nonum, const char* tail = "",
               uint64_t m = nonum, const char* tail2 = "") noexcept;

// Inside a catch block: the reason the exception being handled carries,
// ix_memory for bad_alloc, ix_internal for any other.
reason caught() noexcept;

// Sets *to to r when to is not null.
inline void note(reason* to, const reason& r) noexcept
{
    if (to)
        *to = r;
}

} // namespace dravik

#endif
