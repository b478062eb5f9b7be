/*
 * Reads a type 2 map's partition number and picks the refusal sentence from its identifier; every
 * branch sets one, so refusal() is never null for this kind.
 */
#include "udf/partmap.h"

#include <string.h>

namespace dravik {
namespace udf {

type2map::type2map(const byte* p) : part(get16(p + number))
{
    // The regid's identifier field: flags (1 byte), then 23 bytes.
    const char* id = reinterpret_cast<const char*>(p + ident + 1);
    // Each count is the literal's own length, so no padding or terminator is compared.
    if (memcmp(id, "*UDF Metadata Partition", 23) == 0)
        why = "a metadata partition (UDF 2.50 and later) is not kept";
    else if (memcmp(id, "*UDF Virtual Partition", 22) == 0)
        why = "a virtual partition (VAT) is not kept";
    else if (memcmp(id, "*UDF Sparable Partition", 23) == 0)
        why = "a sparable partition is not kept";
    else
        why = "a type 2 partition map of an unknown kind is not kept";
}

} // namespace udf
} // namespace dravik
