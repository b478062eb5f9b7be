// A location or length that may still change: a record calls it each time
// it is written, so nothing written into a block is ever stale.
#ifndef EDITABLEISO_STORE_LBFUNC_H
#define EDITABLEISO_STORE_LBFUNC_H

#include <boost/function.hpp>
#include <stdint.h>

namespace dravik {

typedef boost::function<uint32_t()> lbfunc;

// The lbfunc target of a value that never changes.
class fconst {
public:
    explicit fconst(uint32_t v) : value(v) {}
    uint32_t operator()() const { return value; }

private:
    uint32_t value;
};

} // namespace dravik

#endif
