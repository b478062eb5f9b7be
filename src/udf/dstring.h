// OSTA compressed unicode (UDF 2.1.1, "CS0"): a compression ID byte (8: one
// byte a character, Latin-1; 16: two bytes a character, big-endian UCS-2;
// 254 and 255 are their forms in deleted names) and the characters. A file
// identifier is such a string with no length byte; a dstring field (ECMA-167
// 1/7.2.12) ends with its used length in its last byte. Names cross this
// boundary as UTF-8.
#ifndef EDITABLEISO_UDF_DSTRING_H
#define EDITABLEISO_UDF_DSTRING_H

#include "udf/le.h"

#include <stddef.h>
#include <string>

namespace dravik {
namespace udf {

// Returns true and the UTF-8 form of the n bytes of compressed unicode at p
// in *out; false when the compression ID is unknown or a 16-bit form has an
// odd length. An empty string (n == 0) is the empty name.
bool cs0decode(const byte* p, size_t n, std::string* out);

// Returns true and the compressed unicode of the UTF-8 text in *out: the
// 8-bit form when every character is below U+0100, the 16-bit form
// otherwise; false for text that is not UTF-8 or leaves the Basic
// Multilingual Plane. Throws std::bad_alloc.
bool cs0encode(const std::string& utf8, std::string* out);

// The text of a dstring field of size bytes at p (its length in p[size-1]),
// as cs0decode; false when that length exceeds the field.
bool dstringdecode(const byte* p, size_t size, std::string* out);

} // namespace udf
} // namespace dravik

#endif
