// The edited images a server reads from: one source, one edit set per
// name, at most a fixed number of images open at once (the least recently
// read closed first and opened again when asked for). Every call into the
// library, on any image, is made under one lock: the library is one thread
// at a time.
#ifndef EDITISO_SERVE_POOL_H
#define EDITISO_SERVE_POOL_H

#include "editor.h"
#include "options.h"
#include "plan.h"
#include "source.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace editiso {

// What a client is told about one edited image.
struct imageinfo {
    uint64_t size = 0;    // bytes
    std::string etag;     // strong entity tag, quoted
    time_t modified = 0;  // the newest of the source and the edits' inputs
};

class pool {
public:
    // Serves src with the edits common to every image; names are the files
    // NAME.edits in edits_dir (none when it is empty), each image getting
    // the common edits and then its file's. Keeps at most capacity (>= 1)
    // images open. When src is found changed, the next find() opens its
    // path again as from says and closes every image.
    pool(std::shared_ptr<upstream::source> src, plan common, std::string edits_dir, size_t capacity,
         upstream::options from = {});
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // The names of the images of edits_dir at this moment, sorted.
    std::vector<std::string> names() const;

    // Finds image name ("" for the one with only the common edits), opening
    // it if needed. Returns 0 and *out, 404 when there is no such image,
    // or 500 when its edits are refused or the source, found changed,
    // cannot be opened again (the reason in *why).
    int find(const std::string& name, imageinfo* out, std::string* why);

    // Copies len bytes at offset of image name into buf (the image reopened
    // if it was closed meanwhile). Requires offset + len <= its size; false
    // when the library or a reader fails, or when the image's ETag is no
    // longer etag (its source changed: a response is never a mix of two);
    // an empty etag takes the image as it is now.
    bool read(const std::string& name, const std::string& etag, uint64_t offset, size_t len,
              unsigned char* buf);
    bool read(const std::string& name, uint64_t offset, size_t len, unsigned char* buf)
    {
        return read(name, std::string(), offset, len, buf);
    }

    // The source's read counters, "name value" lines.
    std::string stats();

    // How many images are open now.
    size_t open_count();

private:
    struct entry {
        plan edits;
        imageinfo info;
        std::unique_ptr<editor> img;
        uint64_t used = 0; // the tick of its last use
    };

    entry* lookup(const std::string& name, int* status, std::string* why);
    editor* opened(entry& e, std::string* why);
    bool renewed(std::string* why);

    std::shared_ptr<upstream::source> src; // guarded by lock
    const upstream::options from;
    plan common;
    std::string dir;
    size_t capacity;
    std::mutex lock;
    std::map<std::string, entry> entries; // guarded by lock
    uint64_t tick = 0;                    // guarded by lock
    std::vector<unsigned char> scratch;   // guarded by lock: partial blocks
};

// True when name may name an image: letters, digits, '.', '_', '-', not
// starting with '.'.
bool valid_image_name(const std::string& name);

} // namespace editiso

#endif
