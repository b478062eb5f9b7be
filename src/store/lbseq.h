// A sequence of logical blocks that the store lays over the block space.
#ifndef EDITABLEISO_STORE_LBSEQ_H
#define EDITABLEISO_STORE_LBSEQ_H

#include <stdint.h>

namespace dravik {

class datasrc;

class lbseq {
public:
    // Number of logical blocks the sequence has now.
    virtual uint32_t lbcnt() const = 0;
    // Writes blocks [first, first + count) of the sequence, count * L
    // bytes, into buf. Requires count >= 1 and the run within lbcnt().
    // Failures are exceptions.
    virtual void getlbs(uint32_t first, uint32_t count, unsigned char* buf) = 0;
    // A sequence whose layout the store deferred (store::defer) lays it out
    // now, telling the store its new length. Takes no memory and does not
    // throw for want of room, which the deferral bounded.
    virtual void catchup() {}
    // When the sequence's blocks are a host reader's bytes from its start,
    // as they are, the tail of the last block zeros: that reader, its
    // length in *bytes. Null for a sequence the library makes.
    virtual datasrc* readthrough(uint64_t* bytes) const
    {
        (void)bytes;
        return nullptr;
    }

protected:
    lbseq() : slot(unlaid), nextdeferred(nullptr), follower(nullptr), extra(0), deferred(false) {}
    lbseq(const lbseq&) = delete;
    lbseq& operator=(const lbseq&) = delete;
    ~lbseq() {}

private:
    friend class store;
    static const uint32_t unlaid = 0xFFFFFFFFu;
    // The store's index of the sequence while it is laid, else unlaid.
    uint32_t slot;
    // While deferred (store::defer): the next deferred sequence and the
    // most this one may grow by.
    lbseq* nextdeferred;
    // A sequence whose length follows this one's (store::follow), or null.
    lbseq* follower;
    uint32_t extra;
    bool deferred;
};

} // namespace dravik

#endif
