/*
 * Picks the field layout for a descriptor from its tag identifier, handing out one shared,
 * stateless form per entry kind.
 */
#include "udf/fentry.h"

#include "udf/tag.h"

namespace dravik {
namespace udf {

uint16_t fileentry::ident() const { return tag::fe; }
uint16_t extfileentry::ident() const { return tag::efe; }

const entryform* entryformof(uint16_t id)
{
    static const fileentry f;
    static const extfileentry e;
    return id == tag::fe ? static_cast<const entryform*>(&f) : id == tag::efe ? &e : nullptr;
}

} // namespace udf
} // namespace dravik
