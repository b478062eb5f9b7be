// The file an image is written to: a temporary file beside it, renamed over
// it once every block is written, and removed on a failure, SIGINT or
// SIGTERM, so that the output is either the whole image or what it was
// before. Devices and other files that are not regular are written in place.
#ifndef EDITISO_OUTPUT_H
#define EDITISO_OUTPUT_H

#include "plan.h"

#include <string>

namespace editiso {

// The input of src with p's edits (the source, an edits file, a local file,
// a file under a local directory) that path is, through symbolic and hard
// links (the same device and inode), or "" when it is none of them or does
// not exist.
std::string input_at(const std::string& path, const std::string& src, const plan& p);

class output {
public:
    // Opens the output at path (see above). Returns 0, or 1 with the
    // reason in *why.
    int open(const std::string& path, std::string* why);
    // Ends the write: the temporary file is flushed and renamed over the
    // output. Returns 0, or 1 with the reason in *why (the output is then
    // as it was).
    int commit(std::string* why);
    // Removes the temporary file unless committed.
    ~output();

    output() = default;
    // Owns a file descriptor and a file name the signal handlers know.
    output(const output&) = delete;
    output& operator=(const output&) = delete;

    int fd() const { return descriptor; }

private:
    std::string target, temp; // temp empty: written in place
    int descriptor = -1;
};

} // namespace editiso

#endif
