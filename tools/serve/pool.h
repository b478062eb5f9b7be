// The edited images a server reads from: one source, one edit set per
// name. The images of the source are one family: opened as further images
// of one unedited image where the library shares a loaded tree between
// them, and sealed once their edits are made where the library can: their
// reads then take no lock; every other library call on a family (and
// every read of an image that could not be sealed) is made under the
// family's lock. A response holds
// its image (a lease) from its first byte to its last: an image is never
// closed or reopened under a response; an image found idle is closed when
// the library's memory passes a budget, the least recently used first.
// An image whose inputs changed is stale: reads of it fail from then on,
// and the next lease of its name opens the image again from the new
// inputs.
#ifndef EDITISO_SERVE_POOL_H
#define EDITISO_SERVE_POOL_H

#include "editor.h"
#include "inputs.h"
#include "metrics.h"
#include "options.h"
#include "plan.h"
#include "source.h"

#include <atomic>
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
    std::string last_modified; // modified as an HTTP-date
};

class family;

// One open edited image, held by the pool and by the responses that read
// it.
class image {
public:
    // ed sealed: its reads need no lock.
    image(std::shared_ptr<family> f, std::unique_ptr<editor> ed, bool sealed, inputs in,
          metrics* m);
    ~image(); // releases the library's image under its family's lock
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    const imageinfo& info() const { return about; }

    // Copies len bytes at offset into buf. Requires offset + len <= size.
    // False when the image is stale, the library or a reader fails, or an
    // input is found changed after the read (the image then turns stale:
    // bytes of two versions are never given out).
    bool read(uint64_t offset, size_t len, unsigned char* buf);

    // Checks every input (or only the quick ones); true, and the image
    // stale from then on, when one changed. *which names it.
    bool changed(bool all, std::string* which);
    bool stale() const { return gone.load(); }
    // True when changed() should check every input now: always for an
    // image of at most 1 024 inputs, else at most once a second (the
    // readers of added files check their own file on each read).
    bool full_check_due();
    // True when its reads take no lock.
    bool parallel() const { return sealed; }

    // Where bytes [offset, offset + max) begin when they are the source's
    // own, unchanged: true with *at their offset in the source's file and
    // *len how many of them follow there (at least one). False when they
    // are not, or the image is not sealed.
    bool source_run(uint64_t offset, uint64_t max, uint64_t* at, uint64_t* len) const;
    // A descriptor of the source's file (the file identified), or -1.
    int source_fd() const;
    // After bytes were sent from source_fd(): false, and the image stale,
    // when an input changed meanwhile.
    bool unchanged_after_send();
    void make_stale() { gone = true; }
    // True when the image is not stale, none of its inputs (or of the
    // quick ones, when a full check is not due) changed, and its source is
    // still the one its family opened: it may serve the next response as
    // it is.
    bool current();
    // True when the image was opened from f.
    bool of(const family* f) const { return fam.get() == f; }

private:
    std::shared_ptr<family> fam;
    std::unique_ptr<editor> ed;
    const bool sealed;
    inputs in;
    imageinfo about;
    metrics* count;
    std::atomic<bool> gone{false};
    std::atomic<int64_t> last_full{INT64_MIN / 2}; // steady ms of the last full check
    std::mutex own;                     // the lock of an image opened on its own
    std::vector<unsigned char> scratch; // partial blocks of unsealed reads; under the read lock
};

struct pool_options {
    std::string edits_dir;        // NAME.edits files (none when empty)
    std::string files_root;       // local paths must lie inside (none when empty)
    uint64_t memory = 512u << 20; // the library's bytes past which idle images close
    size_t max_images = 0;        // images open at most (0: no limit but memory)
    upstream::options from;       // how a source URL is read
};

// One source a pool serves: its name and its file or URL.
struct source_def {
    std::string name;
    std::string path;
};

class pool {
public:
    // Serves the file src_path with the edits common to every image; each
    // image of the edits directory gets the common edits and then its
    // file's.
    pool(std::string src_path, plan common, pool_options opt, metrics* m);
    // Serves several sources (at least one): a machine's edits name theirs
    // with a "source NAME" line, else they are made from the first.
    pool(std::vector<source_def> sources, plan common, pool_options opt, metrics* m);
    ~pool();
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // The names of the images of the edits directory at this moment, sorted.
    std::vector<std::string> names() const;

    // Leases image name (a machine's; "" for the first source's with only
    // the common edits, "/SOURCE" for that source's), opening it if it is
    // not open or is stale. Returns 0 and *out, 404
    // when there is no such image (its edits file gone, or its edits
    // refused: the reason in *why), or 500 when the source cannot be read.
    int acquire(const std::string& name, std::shared_ptr<image>* out, std::string* why);

    // Leases the image of src (a name of sources()) with only the
    // common edits, as acquire does (acquire("/" + src)).
    int acquire_source(const std::string& src, std::shared_ptr<image>* out, std::string* why);

    // Leases image name (as acquire takes it) when it is open and current,
    // with nothing opened or examined but its own inputs: true and *out.
    // False when acquire must be asked (it may open an image, which can
    // take long).
    bool reuse(const std::string& name, std::shared_ptr<image>* out);

    // Reads the edits file of name and checks its local files as a lease
    // would, without opening the image. Returns 0, 1 and why, or 2 and why
    // when the edits name a source the pool does not serve. *source (when
    // given) names the source they are made from.
    int check(const std::string& name, std::string* why, std::string* from_source = nullptr) const;

    // Opens, and closes again, the image that an edits file of the edits
    // directory holding text would make for a machine (the common edits,
    // then text's): 0, or 1 and why when the edits, their local files or
    // their source are refused.
    int trial(const std::string& text, std::string* why);

    // Ends the image of name at once: a response of it in flight is cut,
    // and the next lease looks at its edits file again.
    void revoke(const std::string& name);

    // The names of the sources, the first (the default) first.
    std::vector<std::string> sources() const;

    // How many images are open now.
    size_t open_count();

    // The read counters of the source (a URL's cache), "name value" lines.
    std::string source_stats();

private:
    struct entry {
        std::mutex opening;          // held while the image is (re)made
        std::shared_ptr<image> img;  // guarded by the pool's lock
        uint64_t used = 0;           // guarded by the pool's lock
    };

    std::shared_ptr<family> current_family(const source_def& s, std::string* why);
    const source_def* source_named(const std::string& name) const;
    bool edits_of(const std::string& path, plan* own, const source_def** from,
                  std::string* why) const;
    bool sourced(const plan* own, const source_def** from, std::string* why) const;
    int planned(const std::string& key, plan* p, std::vector<std::string>* files,
                const source_def** from, std::string* why) const;
    int lease(const std::string& key, std::shared_ptr<image>* out, std::string* why);
    int make(const std::string& name, std::shared_ptr<image>* out, std::string* why);
    void make_room();

    std::vector<source_def> srcs;
    plan common;
    pool_options opt;
    metrics* count;
    mutable std::mutex lock;
    std::map<std::string, std::shared_ptr<family>> fams; // by source name; guarded by lock
    std::map<std::string, std::shared_ptr<entry>> entries; // guarded by lock
    uint64_t tick = 0;                                   // guarded by lock
};

// True when name may name an image: letters, digits, '.', '_', '-', not
// starting with '.'.
bool valid_image_name(const std::string& name);

} // namespace editiso

#endif
