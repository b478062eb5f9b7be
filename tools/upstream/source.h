// A source image as the tools read it: a datasrc over a local file or an
// upstream URL, with what identifies its contents and a signal that they
// changed under it. One source serves any number of images, from any
// threads at once.
#ifndef EDITISO_UPSTREAM_SOURCE_H
#define EDITISO_UPSTREAM_SOURCE_H

#include "editableiso.h"

#include <ctime>
#include <string>

namespace upstream {

class source : public dravik::datasrc {
public:
    // The path or URL it was opened from.
    virtual const std::string& path() const = 0;
    // What identifies the contents, taken at open: a file's path, device,
    // inode, size and modification time; a URL's length, ETag and
    // Last-Modified. Equal identities mean equal bytes.
    virtual const std::string& identity() const = 0;
    // The contents' modification time (0 when the upstream gives none).
    virtual time_t modified() const = 0;
    // True once the contents were found to differ from those identified at
    // open: every read fails from then on, and the images over the source
    // must be closed and the source opened again.
    virtual bool changed() const = 0;
    // The last failure in words ("" when none), for the tools' messages.
    virtual std::string error() const = 0;
    // Counters of the reads in "name value" lines ("" for a file).
    virtual std::string stats() const = 0;

protected:
    ~source() = default;
};

// Why something over s failed: s's own failure when it had one (a read
// that could not be had is the cause of what the library then refused),
// else why.
inline std::string cause(const source& s, const std::string& why)
{
    const std::string e = s.error();
    return e.empty() ? why : e;
}

} // namespace upstream

#endif
