// Small bootable ISO 9660 images built in memory for the tests, and the
// helpers that open and read them.
//
//   isofixture f;
//   f.geometry(4096, 2048).enhanced().adddir("A").adddir("A/X");
//   f.addfile("A/README.TXT;1", 3000);
//   std::vector<unsigned char> img = f.build();
//   f.pvd()[120] = 2;  // one changed byte, then feed f.img to the code
//
// The image has, in sectors of S bytes: the system area (0-15), the primary
// volume descriptor (16), the El Torito boot record (17), the enhanced
// volume descriptor when asked for (18), the terminator, p.spare zero
// sectors, the boot catalog, the type L and the type M path table, every
// directory in path table order (the boot catalog after them when
// p.catalogafter is set, as xorriso lays it), every file in the order
// added, and the boot image. Each structure starts at a sector boundary. All numbers are
// written by the fixture's own byte writers, not the library's.
#ifndef EDITABLEISO_TESTS_UNIT_ISOFIXTURE_H
#define EDITABLEISO_TESTS_UNIT_ISOFIXTURE_H

#include "editableiso.h"
#include "store/geometry.h"
#include "store/lbseq.h"

#include <functional>
#include <map>
#include <stdint.h>
#include <string>
#include <vector>

#include "filesrc.h"

namespace dravik {

class store;

// The fixture's own writers of ISO 9660 numbers (7.2 and 7.3).
void le16(unsigned char* p, uint32_t v);
void be16(unsigned char* p, uint32_t v);
void le32(unsigned char* p, uint32_t v);
void be32(unsigned char* p, uint32_t v);
void both16(unsigned char* p, uint32_t v);
void both32(unsigned char* p, uint32_t v);

// The geometries the tests cover: sector size S and logical block size L.
struct geom {
    uint16_t S, L;
};
const geom g2k = {2048, 2048}, g4k = {4096, 2048}, g512 = {2048, 512};
const geom geometries[] = {g2k, g4k, g512};
// "S/L", for test names.
std::string name(const geom& g);

struct isoparams {
    uint16_t secsize = 2048;   // S
    uint16_t lbsize = 2048;    // L
    bool enhanced = false;     // a type 2 version 2 descriptor at sector 18
    bool bootinfo = false;     // the boot image carries a valid boot info table
    uint32_t bootsize = 4096;  // boot image length in bytes (> 64)
    uint32_t spare = 1;        // zero sectors after the terminator (>= 1)
    bool catalogafter = false; // the boot catalog after the directories
    std::string sysid = "FIXTURE";
    std::string volid = "FIXTURE_VOLUME";
    // Volume descriptor dates: 16 digits and the GMT offset byte.
    std::string created = "2020010203040500";
    std::string modified = "2021020304050600";
    std::string expires = "2030030405060700";
    std::string effective = "2019040506070800";
    unsigned char gmtoff = 4; // +01:00
    // Recording date of every directory record (ISO 9660 9.1.5).
    unsigned char recdate[7] = {120, 1, 2, 3, 4, 5, 4};
};

// Where the built image holds its structures: logical blocks of L bytes.
struct isolayout {
    uint32_t pvd = 0, bootrec = 0, evd = 0, term = 0; // evd 0 when none
    uint32_t spare = 0;   // the first zero sector after the terminator
    uint32_t catalog = 0; // boot catalog
    uint32_t lpath = 0, mpath = 0;
    uint32_t ptsize = 0;  // path table size in bytes
    uint32_t ptblocks = 0;
    uint32_t root = 0, rootlen = 0;
    uint32_t boot = 0;    // first block of the boot image
    uint32_t volspace = 0;
};

class isofixture {
public:
    isoparams p;
    isolayout at;                  // filled by build()
    std::vector<unsigned char> img; // the image, filled by build()

    isofixture& geometry(uint16_t S, uint16_t L);
    isofixture& enhanced(bool on = true);
    isofixture& bootinfo(bool on = true);
    // path names the parent by its identifiers, e.g. "A/X" under "A"; the
    // parent must have been added before.
    isofixture& adddir(const std::string& path);
    // A file of size bytes; its bytes are filebyte(its number, offset),
    // numbers counting from 0 in the order added.
    isofixture& addfile(const std::string& path, uint32_t size);

    // Lays the image out and writes it into img, which it returns.
    const std::vector<unsigned char>& build();

    // After build: pointers into img.
    unsigned char* block(uint32_t lb) { return &img[size_t(lb) * p.lbsize]; }
    unsigned char* sector(uint32_t s) { return &img[size_t(s) * p.secsize]; }
    unsigned char* pvd() { return block(at.pvd); }
    unsigned char* bootrec() { return block(at.bootrec); }
    unsigned char* evd() { return block(at.evd); }
    unsigned char* term() { return block(at.term); }
    unsigned char* catalog() { return block(at.catalog); }
    unsigned char* ltable() { return block(at.lpath); }
    unsigned char* mtable() { return block(at.mpath); }
    unsigned char* bootimage() { return block(at.boot); }
    // The El Torito address (Load RBA, boot info table) of block lb: CD
    // sectors of 2048 bytes, or blocks where L is 2048 or more.
    uint32_t rba(uint32_t lb) const { return p.lbsize < 2048 ? lb / (2048u / p.lbsize) : lb; }
    // Copies of n blocks of img from lb.
    std::vector<unsigned char> blocks(uint32_t lb, uint32_t n) const;
    // The geometry record the library fills for this image.
    dravik::geometry geo() const;

    // Extent (first block) and data length of a directory or file; "" is
    // the root.
    uint32_t extent(const std::string& path) const;
    uint32_t datalen(const std::string& path) const;
    // After build: the raw record of identifier id in directory dir ("" is
    // the root). Throws invalid_argument when dir holds none.
    unsigned char* record(const std::string& dir, const std::string& id);

    // Writes the boot info table (at 8 to 23 of the boot image) from the
    // boot image's bytes: used by build and after a test changed them.
    void writebootinfo();

    static unsigned char filebyte(uint32_t file, uint32_t offset);
    static unsigned char bootbyte(uint32_t offset);
    // Appends one path table record in type L or type M byte order.
    static void putptrec(std::vector<unsigned char>& out, const std::string& id, uint32_t loc,
                         uint16_t parent, bool typel, unsigned char ealen = 0);

private:
    struct node {
        std::string id;
        bool dir;
        uint32_t size;          // files: bytes; directories: computed
        int parent;             // index; -1 for the root
        std::vector<int> kids;  // in identifier order once laid out
        uint32_t lb;            // extent
        uint32_t number;        // directories: path table number
        uint32_t filenum;       // files: order added
    };

    int find(const std::string& path) const;
    int addnode(const std::string& path, bool dir, uint32_t size);
    std::vector<int> ptorder() const;
    uint32_t dirbytes(int n) const;
    void writedir(int n);
    void writepvd(unsigned char* d, unsigned char type, unsigned char version);
    void writecatalog();
    void writeboot();
    std::vector<unsigned char> ptable(bool typel, const std::vector<int>& order) const;

    std::vector<node> nodes{node{std::string(1, '\0'), true, 0, -1, {}, 0, 1, 0}};
    uint32_t files = 0;
};

// After build, for a fixture with nothing below the root: moves the boot
// catalog, the path tables, the root directory and the boot image's first
// sector to sectors 1 to 5 (the system area; the root to sector rootsec in
// place of 4, the catalog and the two path tables to sectors tablesec to
// tablesec + 2 in place of 1 to 3) and makes the volume space V blocks
// long, so that the volume may end before the descriptor set.
void lowvolume(isofixture& f, uint32_t V, uint32_t rootsec = 4, uint32_t tablesec = 1);

// The kind of exception that f ends with: "none", "error_badfmt",
// "error_unsupfmt", "error_io", "error_internal", "invalid_argument",
// "overflow_error", or "other".
std::string thrown(const std::function<void()>& f);

// A block sequence for the tests: n blocks of fill bytes; grow moves what
// follows it in the store as a directory's growth would.
class fakeseq : public lbseq {
public:
    fakeseq(uint32_t blocks, uint16_t lbsize, unsigned char b = 0xA5)
        : n(blocks), L(lbsize), fill(b)
    {
    }
    uint32_t lbcnt() const override { return n; }
    void getlbs(uint32_t, uint32_t count, unsigned char* buf) override;
    void grow(store* st, int32_t k);

private:
    uint32_t n;
    uint16_t L;
    unsigned char fill;
};

// A reader over bytes that fails every read touching [from, to).
class failsrc final : public datasrc {
public:
    failsrc(std::vector<unsigned char> d, uint64_t first, uint64_t end)
        : mem(std::move(d)), from(first), to(end)
    {
    }
    int64_t size() override { return mem.size(); }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        if (offset < to && from < offset + len)
            return false;
        return mem.read(offset, buf, len);
    }

private:
    memsrc mem;
    uint64_t from, to;
};

// Blocks [lb, lb + n) as the store serves them.
std::vector<unsigned char> served(const store& st, uint16_t L, uint32_t lb, uint32_t n);

// An image object over a copy of bytes, opened through create with the
// process's allocator as the memory hooks; released at the end of scope.
class openiso {
public:
    openiso(std::vector<unsigned char> bytes, uint32_t S);
    ~openiso();
    openiso(const openiso&) = delete;
    openiso& operator=(const openiso&) = delete;

    editableimg* operator->() const { return img; }
    editableimg* get() const { return img; }
    // Blocks [lb, lb + n) through getlbs; empty when it fails.
    std::vector<unsigned char> read(uint32_t lb, uint32_t n) const;

    memsrc src;

private:
    editableimg* img;
};

// A scratch directory below $TMPDIR (or /tmp) named prefix.XXXXXX, removed
// with everything in it at the end of scope; dir is empty when it cannot
// be made.
struct scratch {
    explicit scratch(const char* prefix = "unit");
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    std::string dir;
};

// The contents of the file at path (empty when it cannot be read), and
// bytes written to it (false when they cannot be).
std::vector<unsigned char> readall(const std::string& path);
bool writeall(const std::string& path, const std::vector<unsigned char>& bytes);

// An image that genisoimage masters at the time of the call from a small
// tree (directories A, A/X, B, B/Y and a few files) with boot.img as a
// no-emulation boot image, given a boot info table when bootinfotable is
// set. Empty when genisoimage cannot be run.
std::vector<unsigned char> genisoimage(bool bootinfotable);

} // namespace dravik

#endif
