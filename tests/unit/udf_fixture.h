// The UDF layer's test sources and helpers: the bridges udf_sources.py
// masters (made once per build tree and shared by every test process), a
// block allocator that appends after the volume, and a composer that writes
// a whole image file from the source, the volume's regenerated blocks and
// the added files' data.
#ifndef EDITABLEISO_TESTS_UNIT_UDF_FIXTURE_H
#define EDITABLEISO_TESTS_UNIT_UDF_FIXTURE_H

#include "editableiso.h"
#include "udf/blockalloc.h"
#include "udf/edit.h"
#include "udf/model.h"

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

namespace dravik {
namespace udftest {

// The directory holding geniso.iso, win.iso and big.iso (made on first use).
std::string sources();
// The path of a source by name ("geniso", "win", "big").
std::string source(const char* name);
// The whole of a (small) file.
std::vector<unsigned char> readfile(const std::string& path);
// Runs a shell command; returns its exit status.
int run(const std::string& cmd);
// A fresh temporary directory.
std::string tempdir();

// Takes blocks from next on, one run after another (a single block from
// those given back first, when reuse is set); counts what is out.
class appendalloc : public udf::blockalloc {
public:
    explicit appendalloc(uint32_t first) : next(first), out(0), refuse(false), reuse(false)
    {
        given.reserve(64); // give() must not allocate
    }
    bool take(uint32_t count, uint32_t* first) noexcept override;
    void give(uint32_t first, uint32_t count) noexcept override;

    uint32_t next;
    int64_t out;  // blocks taken and not given back
    bool refuse;  // every take fails
    bool reuse;
    std::vector<uint32_t> given; // single blocks given back
};

// A file's contents placed in the image: its runs and its bytes.
struct filedata {
    std::vector<udf::placed> runs;
    std::vector<unsigned char> bytes;
};
// Places bytes through a (taking whole blocks at once).
filedata place(appendalloc* a, std::vector<unsigned char> bytes, uint32_t L);

// Writes the image to path: blocks [0, v.lbcnt()) from the volume's writer
// where it owns them, else from src (zeros past its end), then each file's
// bytes at its runs. Returns false when a read fails.
bool compose(datasrc* src, const udf::volume& v, const std::vector<filedata>& files,
             const std::string& path);

// Every block the volume owns and its contents.
std::map<uint32_t, std::vector<unsigned char>> snapshot(const udf::volume& v);

// "" when a and b hold the same blocks; else the first block that differs.
std::string firstdiff(const std::map<uint32_t, std::vector<unsigned char>>& a,
                      const std::map<uint32_t, std::vector<unsigned char>>& b);

// The node of path ("sub/deep": names joined by '/') from the root; false
// when a name on the way is missing.
bool lookup(udf::volume& v, const std::string& path, uint32_t* node);

// A timestamp for edits.
udf::timestamp when();

} // namespace udftest
} // namespace dravik

#endif
