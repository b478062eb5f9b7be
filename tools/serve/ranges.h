// The byte ranges of an HTTP Range header (RFC 9110, section 14), resolved
// against the length of what is served.
#ifndef EDITISO_SERVE_RANGES_H
#define EDITISO_SERVE_RANGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace editiso {

// One satisfiable range: bytes first..last, both included.
struct byterange {
    uint64_t first;
    uint64_t last;
    uint64_t length() const { return last - first + 1; }
};

struct rangeset {
    enum kind {
        whole,         // no usable Range header: serve everything (200)
        partial,       // serve the ranges (206)
        unsatisfiable, // none of the ranges lies within the length (416)
    } what = whole;
    std::vector<byterange> ranges; // for partial, in the order asked
};

// Resolves header (the Range field's value) against size bytes. Returns
// whole when the header is empty, malformed or not in bytes (a server
// ignores such a field), or asks for more than max_ranges ranges; ends past
// the length are cut to it and suffix ranges ("-500") counted from it;
// ranges that start at or past the length are dropped, and when none
// remains the answer is unsatisfiable.
rangeset parse_ranges(const std::string& header, uint64_t size, size_t max_ranges);

// The ranges of a partial set in ascending order, overlapping and adjacent
// ones merged into one (RFC 9110, section 14.3 lets a server coalesce
// them), so that no byte is sent twice.
void coalesce(rangeset* rs);

} // namespace editiso

#endif
