// libFuzzer target: the input is a source image, optionally followed by a
// short script of edits, and the image is opened, edited and read through
// the public interface only.
//
// Input layout:  image bytes | script (n bytes) | n (one byte)
// When the last byte is 0 (or the input has one byte) there is no script:
// the image is opened with S = 2048 and read without edits.
//
// script[0], the mode:
//   bits 0-2  sector size: 0-4 give 2048 << v; 5-7 give 1024, 65536, 3000
//             (all refused)
//   bits 3-4  what the source's size() reports: 0 and 1 the exact size,
//             2 that size + 64 MiB (reads past the end fail), 3 one byte
//             less than the bytes it holds, or with bit 7 INT64_MAX
//             ("unknown")
//   bit 7     with bits 3-4 below 3: opened in the extended mode, its
//             system use fields (SUSP, Rock Ridge) kept
//   bit 5     the source fails every read that touches the 2048-byte
//             sector given by the next script byte
//   bit 6     one allocation made inside the library fails (operator new
//             throws, the memory hook returns null): the one numbered by
//             the next two script bytes
// then at most 64 operations, each an opcode byte, a byte choosing the
// directory it acts on among the root and those added so far, and its
// operands (missing ones read as 0); by opcode mod 8:
//   0, 1  adddir: name, date
//   2, 3  addfile: name, date, size (16 bits times 1 + byte mod 64)
//   4     setdate: a date of the table, or a raw text
//   5     adddir or addfile with raw identifier and date texts; in the
//         extended mode with the opcode's bit 6, an operation by name (see
//         byname)
//   6     addfile with an odd size (negative, unknown, 2^32, 2^32 - 1, ...)
//         or a failing reader; with the opcode's bit 7, many such files
//   7     a read between edits
//
// After the edits every block is read when the image is small; otherwise
// a bounded selection: the system area and descriptors, the directories
// reached from the root, the path tables, the boot catalog and boot image,
// the added files, the last blocks. Invariants checked (a violation
// aborts): getlbs refuses ranges past lbcnt; one read of a run equals the
// reads of its blocks one at a time; with an exact size, sound readers and
// S = L, every read succeeds, none reaches past the source, and the edited
// image opens again with the same block count. With IMAGE_FUZZ_VERBOSE set
// in the environment, each input reports what it did.
#include "editableiso.h"

#include <deque>
#include <new>
#include <set>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

using dravik::datasrc;
using dravik::editableimg;

// Allocation failure injection: while armed, the allocation numbered
// failat (counting from 1) throws, once.
bool armed = false;
uint32_t allocs = 0, failat = 0;

void* take(size_t n)
{
    if (armed && ++allocs == failat)
        throw std::bad_alloc();
    void* p = malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Arms the injection for the scope of one call into the library.
class lib {
public:
    lib() { armed = failat != 0; }
    ~lib() { armed = false; }
    lib(const lib&) = delete;
    lib& operator=(const lib&) = delete;
};

// True when the injected failure happened since before was taken.
bool injected(uint32_t before)
{
    return failat != 0 && before < failat && allocs >= failat;
}

void* hostalloc(uint32_t n)
{
    if (armed && ++allocs == failat)
        return nullptr;
    return malloc(n);
}

void hostfree(void* p)
{
    free(p);
}

[[noreturn]] void fail(const char* what)
{
    armed = false;
    fprintf(stderr, "image_fuzz: %s\n", what);
    abort();
}

// The source image: the input's bytes, never copied.
class source final : public dravik::datasrcx {
public:
    source(const uint8_t* d, size_t n, int64_t reported, int64_t bad)
        : data(d), len(n), rep(reported), badsec(bad)
    {
    }
    int64_t size() override { return rep; }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (badsec >= 0 && off < uint64_t(badsec + 1) * 2048 && uint64_t(badsec) * 2048 < off + n)
            return false;
        if (off > len || len - off < n) {
            outside = true;
            return false;
        }
        if (n)
            memcpy(buf, data + off, n);
        return true;
    }

    // Told once why an open is refused: a code and a sentence.
    void refused(int32_t code, const char* text) override
    {
        if (++told != 1 || code <= dravik::ix_none || code > dravik::ix_internal || !*text)
            fail("a refusal told twice, without a code or without a sentence");
    }

    bool outside = false; // a read reached past the bytes held
    int told = 0;

private:
    const uint8_t* data;
    size_t len;
    int64_t rep;
    int64_t badsec;
};

// An added file's reader: a pattern of the given size; may fail or lie.
class patsrc final : public datasrc {
public:
    patsrc(int64_t reported, uint64_t actual, unsigned char s, bool broken)
        : rep(reported), real(actual), seed(s), bad(broken)
    {
    }
    int64_t size() override { return rep; }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (bad || off > real || real - off < n) {
            if (!bad)
                outside = true;
            return false;
        }
        // Byte k of the file is (7k + seed) mod 256: a period of 256.
        static unsigned char pat[65536 + 256];
        if (pat[1] == 0)
            for (size_t k = 0; k < sizeof pat; ++k)
                pat[k] = static_cast<unsigned char>(7 * k);
        unsigned char* b = static_cast<unsigned char*>(buf);
        for (uint32_t done = 0; done < n;) {
            const uint32_t m = n - done < 65536 ? n - done : 65536;
            memcpy(b + done, &pat[(off + done + seed * 183u) % 256], m);
            done += m;
        }
        return true;
    }

    bool outside = false;

private:
    int64_t rep;
    uint64_t real;
    unsigned char seed;
    bool bad;
};

// A reader over bytes held in memory, for opening the edited image again.
class bytesrc final : public datasrc {
public:
    explicit bytesrc(const std::vector<unsigned char>& d) : data(d) {}
    int64_t size() override { return int64_t(data.size()); }
    bool read(uint64_t off, void* buf, uint32_t n) override
    {
        if (off > data.size() || data.size() - off < n)
            return false;
        if (n)
            memcpy(buf, data.data() + off, n);
        return true;
    }

private:
    const std::vector<unsigned char>& data;
};

// The script, read byte by byte; 0 once it is used up.
class script {
public:
    script(const uint8_t* p, size_t n) : at(p), end(p + n) {}
    bool done() const { return at == end; }
    uint8_t byte() { return at == end ? 0 : *at++; }
    uint32_t u16() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
    // A length-prefixed text of at most 255 bytes (stopping at a NUL).
    std::string text()
    {
        size_t n = byte();
        std::string s;
        while (n-- && at != end)
            s.push_back(char(*at++));
        return s.substr(0, s.find('\0'));
    }

private:
    const uint8_t* at;
    const uint8_t* end;
};

const char* const dates[] = {
    "2026-12-22T12:00:00Z",       "1900-01-01T00:00:00Z",      "2155-12-31T23:59:59+15:45",
    "2000-02-29T12:30:45.5-12:00", "1999-12-31T23:59:59.999999+00:00",
    "2024-06-01T00:00:00-00:14",  "2155-12-31T23:59:59-15:59",
};
const size_t ndates = sizeof dates / sizeof dates[0];

const char* const names[] = {
    "A", "B", "X", "Y", "BOOT", "BOOT.IMG;1", "README.TXT;1", "ISOLINUX", "ISOLINUX.BIN;1",
    "BOOT.CAT;1", "\x01", "A ", "a", "Z.;1", "",
};
const size_t nnames = sizeof names / sizeof names[0];

std::string date(script& s)
{
    const uint8_t b = s.byte();
    if (b < 0xF0)
        return dates[b % ndates];
    return s.text();
}

std::string name(script& s, bool file)
{
    const uint8_t b = s.byte();
    if (b < 0x80) {
        char buf[32];
        snprintf(buf, sizeof buf, file ? "F%02X.DAT;1" : "D%02X", b);
        return buf;
    }
    if (b < 0xE0)
        return names[b % nnames];
    if (b < 0xF0)
        return std::string(size_t(b - 0xE0) * 16 + s.byte() % 16, file ? 'F' : 'D');
    return s.text();
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct run {
    editableimg* img = nullptr;
    uint16_t L = 0;
    uint32_t n = 0;
    bool strict = false;   // every read must succeed
    bool allread = true;   // every getlbs so far returned 1
    uint64_t budget = 0;   // bytes still to read
    std::set<uint32_t> done;
    std::vector<unsigned char> buf, one;
    std::vector<editableimg::file*> files;
    std::vector<uint32_t> filesizes;

    // Reads [lb, lb + count) once as a run and once block by block.
    bool readrun(uint32_t lb, uint32_t count)
    {
        if (lb >= n || count == 0)
            return false;
        if (n - lb < count)
            count = n - lb;
        if (uint64_t(count) * L > budget)
            count = uint32_t(budget / L);
        if (count == 0)
            return false;
        budget -= uint64_t(count) * L;
        buf.assign(size_t(count) * L, 0xEE);
        int32_t r;
        {
            lib in;
            r = img->getlbs(lb, count, buf.data());
        }
        if (r != 1) {
            if (r != 0)
                fail("getlbs returned neither 1 nor 0");
            allread = false;
            if (strict)
                fail("getlbs failed on a sound source");
            return false;
        }
        one.resize(L);
        for (uint32_t i = 0; i < count; ++i) {
            int32_t r1;
            {
                lib in;
                r1 = img->getlbs(lb + i, 1, one.data());
            }
            if (r1 != 1) {
                allread = false;
                if (strict)
                    fail("getlbs of one block failed after the run");
                continue;
            }
            if (memcmp(one.data(), &buf[size_t(i) * L], L) != 0)
                fail("a block read alone differs from the same block in a run");
            done.insert(lb + i);
        }
        return true;
    }

    // Reads one block into out; false when it cannot.
    bool block(uint32_t lb, std::vector<unsigned char>& out)
    {
        if (!readrun(lb, 1))
            return false;
        out = buf;
        return true;
    }

    // The blocks of a directory [lb, lb + len bytes), and below it.
    void walk(uint32_t lb, uint32_t len, unsigned depth, std::vector<std::pair<uint32_t, uint32_t>>& q)
    {
        const uint32_t cnt = len / L + (len % L != 0);
        std::vector<unsigned char> d;
        for (uint32_t i = 0; i < cnt && i < 64 && budget >= L; ++i) {
            if (done.count(lb + i) || !block(lb + i, d))
                continue;
            for (uint32_t p = 0; p + 34 <= L;) {
                const uint32_t rl = d[p];
                if (rl < 34 || p + rl > L) {
                    p = L;
                    continue;
                }
                const bool isdir = (d[p + 25] & 2) != 0;
                const bool special = d[p + 32] == 1 && d[p + 33] <= 1;
                if (isdir && !special && depth < 8 && q.size() < 256)
                    q.push_back({le32(&d[p + 2]), le32(&d[p + 10])});
                p += rl;
            }
        }
    }
};

// The two additions; one refused through an injected allocation failure
// must leave the block count as it was.
editableimg::dir* mkdir(editableimg* img, editableimg::dir* parent, const std::string& id,
                        const std::string& t)
{
    const uint32_t n0 = img->lbcnt(), a0 = allocs;
    editableimg::dir* d;
    {
        lib in;
        d = parent->adddir(id.c_str(), t.c_str());
    }
    if (!d && injected(a0) && img->lbcnt() != n0)
        fail("an adddir refused for want of memory changed the block count");
    return d;
}

editableimg::file* mkfile(editableimg* img, editableimg::dir* parent, const std::string& id,
                          const std::string& t, datasrc* src)
{
    const uint32_t n0 = img->lbcnt(), a0 = allocs;
    editableimg::file* f;
    {
        lib in;
        f = parent->addfile(id.c_str(), t.c_str(), src);
    }
    if (!f && injected(a0) && img->lbcnt() != n0)
        fail("an addfile refused for want of memory changed the block count");
    return f;
}

// One operation by name in the extended mode (opcode 5 with bit 6): by
// the next byte mod 6, lookupdir, lookupfile, addfilename, adddirname,
// replacefile or removefile, each with a raw name text and, where it takes
// them, a date of the table (replacefile: none when the byte is odd) and a
// reader of a 16-bit size. A refused call must leave the block count.
void byname(editableimg* img, dravik::editableimgex::exdir* d, script& s,
            std::deque<patsrc>& readers, std::vector<editableimg::dir*>& dirs)
{
    const uint8_t what = s.byte() % 6;
    const std::string nm = s.text();
    const uint32_t before = img->lbcnt();
    bool refused;
    {
        lib in;
        if (what == 0 || what == 3) {
            dravik::editableimgex::exdir* x =
                what == 0 ? d->lookupdir(nm.c_str()) : d->adddirname(nm.c_str(), date(s).c_str(), nullptr);
            if (x)
                dirs.push_back(x);
            refused = x == nullptr;
        } else if (what == 1) {
            refused = d->lookupfile(nm.c_str()) == nullptr;
        } else if (what == 5) {
            refused = d->removefile(nm.c_str()) == 0;
        } else {
            const std::string t = what == 4 && (s.byte() & 1) ? std::string() : date(s);
            const uint64_t n = s.u16();
            readers.emplace_back(int64_t(n), n, uint8_t(what), false);
            refused = (what == 2 ? d->addfilename(nm.c_str(), t.c_str(), &readers.back(), nullptr)
                                 : d->replacefile(nm.c_str(), t.empty() ? nullptr : t.c_str(),
                                                  &readers.back())) == nullptr;
        }
    }
    if (refused && img->lbcnt() != before)
        fail("a refused operation by name changed the block count");
}

// The extents of entry i of d, which e lists: their lengths add up to
// the entry's (a directory's one extent at its first block), or the
// refusal says why.
void extents(dravik::editableimgix2* ix, dravik::editableimgix::ixdir* d, uint32_t i,
             const dravik::ixentry& e)
{
    const uint32_t n = ix->extentcount(d, i);
    if (n == 0) {
        if (ix->reason(nullptr) == dravik::ix_none)
            fail("extents refused without a reason");
        return;
    }
    uint64_t total = 0;
    for (uint32_t k = 0; k < n && k < 64; ++k) {
        dravik::ixextent x;
        if (ix->extent(d, i, k, &x) != 1)
            fail("an extent counted and then refused");
        if (k == 0 && x.lb != e.firstlb)
            fail("the first extent is not at the entry's first block");
        total += x.length;
    }
    if (n <= 64 && total != e.length)
        fail("the extents do not add up to the entry's length");
    if (e.kind == dravik::ix_directory && n != 1)
        fail("a directory of several extents");
}

// The inspection slots over the edited tree: every directory once (at
// most 4 096 entries in all), each entry's extents, the facts and the boot
// entries; a refused call must say why.
void inspect(dravik::editableimgix* ix)
{
    lib in;
    std::vector<dravik::editableimgix::ixdir*> todo{ix->ixroot()};
    std::set<dravik::editableimgix::ixdir*> seen{ix->ixroot()};
    unsigned budget = 4096;
    while (!todo.empty() && budget != 0) {
        dravik::editableimgix::ixdir* d = todo.back();
        todo.pop_back();
        const uint32_t n = d->count();
        for (uint32_t i = 0; i < n && budget != 0; ++i, --budget) {
            dravik::ixentry e;
            if (!d->entry(i, &e)) {
                if (ix->reason(nullptr) == dravik::ix_none)
                    fail("an entry refused without a reason");
                continue;
            }
            if (!e.name || !e.id || !e.date || !e.target || strlen(e.date) != 25)
                fail("an entry without its strings");
            extents(static_cast<dravik::editableimgix2*>(ix), d, i, e);
            dravik::editableimgix::ixdir* sub = d->entrydir(i);
            if ((sub != nullptr) != (e.kind == dravik::ix_directory))
                fail("entrydir disagrees with the entry's kind");
            if (sub && seen.insert(sub).second)
                todo.push_back(sub);
        }
    }
    dravik::ixfacts f;
    if (ix->facts(&f))
        for (uint32_t k = 0; k < f.bootcount && k < 64; ++k) {
            dravik::ixboot b;
            if (ix->bootentry(k, &b) && !b.path)
                fail("a boot entry without a path string");
        }
}

void fuzzone(const uint8_t* data, size_t size)
{
    size_t k = data[size - 1];
    if (k > size - 1)
        k = size - 1;
    const size_t imgsize = size - 1 - k;
    script s(data + imgsize, k);

    const uint8_t mode = s.byte();
    static const uint32_t sizes[] = {2048, 4096, 8192, 16384, 32768, 1024, 65536, 3000};
    const uint32_t S = sizes[mode & 7];
    const unsigned sizemode = (mode >> 3) & 3;
    const int64_t badsec = (mode & 0x20) ? int64_t(s.byte()) : -1;
    // The extended mode is opened with the inspection slots, both levels,
    // which serve the same bytes.
    const uint32_t flags = (mode & 0x80) && sizemode != 3
                               ? EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2
                               : 0;
    int64_t reported = int64_t(imgsize);
    if (sizemode == 2)
        reported += 64 << 20;
    else if (sizemode == 3)
        reported = (mode & 0x80) ? INT64_MAX : reported - 1;

    source src(data, imgsize, reported, badsec);
    setmemfuns(hostalloc, hostfree);
    failat = (mode & 0x40) ? s.u16() + 1 : 0;
    allocs = 0;
    editableimg* img;
    {
        lib in;
        img = create_editableiso(&src, S | flags);
    }
    static const bool verbose = getenv("IMAGE_FUZZ_VERBOSE") != nullptr;
    if (!img) {
        if (verbose)
            fprintf(stderr, "image_fuzz: refused (S %u)\n", unsigned(S));
        setmemfuns(nullptr, nullptr);
        return;
    }
    if (img->root() != img->root())
        fail("root changes");
    run r;
    r.img = img;
    r.L = img->lbsize();
    if (r.L < 512 || S % r.L != 0)
        fail("lbsize outside the accepted range");

    std::deque<patsrc> readers;
    std::vector<editableimg::dir*> dirs{img->root()};
    bool soundfiles = true;
    unsigned ops = 0;
    while (!s.done() && ops++ < 64) {
        const uint8_t op = s.byte();
        editableimg::dir* parent = dirs[s.byte() % dirs.size()];
        switch (op % 8) {
        case 0:
        case 1: {
            const std::string id = name(s, false), t = date(s);
            if (editableimg::dir* d = mkdir(img, parent, id, t))
                dirs.push_back(d);
            break;
        }
        case 2:
        case 3:
        case 6: {
            const std::string id = name(s, true), t = date(s);
            int64_t rep;
            uint64_t real;
            bool broken = false;
            if (op % 8 != 6) {
                real = uint64_t(s.u16()) * (1u + s.byte() % 64);
                rep = int64_t(real);
            } else {
                static const int64_t odd[] = {-1, INT64_MAX, 0x100000000ll, 0xFFFFFFFFll,
                                              INT64_MIN, 0, 1, 0xFFFFF800ll};
                const uint8_t b = s.byte();
                rep = odd[b % 8];
                real = rep < 0 ? 0 : uint64_t(rep);
                broken = (b & 8) != 0;
            }
            // The huge ones may come many at a time, towards 2^32 blocks.
            unsigned times = 1;
            if (op % 8 == 6 && (op & 0x80))
                times = 1 + 2u * s.byte();
            for (unsigned i = 0; i < times; ++i) {
                readers.emplace_back(rep, real, uint8_t(op), broken);
                // Each name after the last one: no record moves.
                std::string nm = id;
                if (i != 0) {
                    char num[8];
                    snprintf(num, sizeof num, ".%04u", i);
                    nm += num;
                }
                if (editableimg::file* f = mkfile(img, parent, nm, t, &readers.back())) {
                    r.files.push_back(f);
                    r.filesizes.push_back(uint32_t(real));
                    if (broken || rep != int64_t(real))
                        soundfiles = false;
                }
            }
            break;
        }
        case 4: {
            const std::string t = s.byte() & 1 ? s.text() : date(s);
            int32_t v;
            {
                lib in;
                v = img->setdate(t.c_str());
            }
            if (v != 0 && v != 1)
                fail("setdate returned neither 1 nor 0");
            break;
        }
        case 5: {
            if ((op & 0x40) && flags != 0) {
                byname(img, static_cast<dravik::editableimgex::exdir*>(parent), s, readers, dirs);
                break;
            }
            // Raw identifier and date texts.
            const std::string id = s.text(), t = s.text();
            if (s.byte() & 1) {
                readers.emplace_back(int64_t(id.size()), id.size(), 1, false);
                if (editableimg::file* f = mkfile(img, parent, id, t, &readers.back())) {
                    r.files.push_back(f);
                    r.filesizes.push_back(uint32_t(id.size()));
                }
            } else if (editableimg::dir* d = mkdir(img, parent, id, t)) {
                dirs.push_back(d);
            }
            break;
        }
        case 7: {
            // A read between edits.
            r.n = img->lbcnt();
            r.budget = 64u * r.L;
            r.readrun(uint32_t(s.u16()) % (r.n ? r.n : 1), 1 + s.byte() % 16);
            break;
        }
        }
    }

    r.n = img->lbcnt();
    const uint32_t n = r.n;
    if (verbose)
        fprintf(stderr, "image_fuzz: opened (S %u, L %u), %zu files, %zu dirs added, %u blocks\n",
                unsigned(S), unsigned(img->lbsize()), r.files.size(), dirs.size() - 1,
                unsigned(n));
    r.strict = sizemode < 2 && badsec < 0 && soundfiles && r.L == S;
    r.allread = true;
    r.done.clear();
    std::vector<unsigned char> tmp(size_t(r.L) * 2);
    if (n != 0) {
        if (img->getlbs(n, 0, tmp.data()) != 0 || img->getlbs(n, 1, tmp.data()) != 0)
            fail("getlbs past the end succeeded");
        if (img->getlbs(n - 1, 2, tmp.data()) != 0)
            fail("getlbs running past the end succeeded");
        if (n > 1 && img->getlbs(1, 0xFFFFFFFFu, tmp.data()) != 0)
            fail("getlbs of 2^32-1 blocks succeeded");
        if (img->getlbs(0, 0, tmp.data()) != 1)
            fail("getlbs of no blocks failed");
    }
    for (size_t i = 0; i < r.files.size(); ++i) {
        const uint32_t f = r.files[i]->firstlb();
        const uint32_t cnt = r.filesizes[i] / r.L + (r.filesizes[i] % r.L != 0);
        if (f > n || n - f < cnt)
            fail("an added file lies past the end of the image");
    }

    const uint32_t lps = uint32_t(S / r.L);
    const uint64_t small = 4u << 20;
    std::vector<unsigned char> whole;
    if (n != 0 && uint64_t(n) * r.L <= small) {
        // Every block, in runs of varying length.
        r.budget = uint64_t(n) * r.L * 2;
        whole.reserve(size_t(n) * r.L);
        for (uint32_t lb = 0; lb < n;) {
            const uint32_t c = 1 + (lb * 2654435761u >> 26) % 24;
            const uint32_t m = c < n - lb ? c : n - lb;
            if (r.readrun(lb, m))
                whole.insert(whole.end(), r.buf.begin(), r.buf.end());
            else
                whole.clear();
            lb += m;
            if (whole.empty())
                break;
        }
    } else if (n != 0) {
        r.budget = 4u << 20;
        r.readrun(0, 20 * lps);
        std::vector<unsigned char> pvd, br;
        std::vector<std::pair<uint32_t, uint32_t>> q;
        if (r.block(16 * lps, pvd)) {
            q.push_back({le32(&pvd[158]), le32(&pvd[166])});
            const uint32_t pts = le32(&pvd[132]);
            const uint32_t ptb = pts / r.L + (pts % r.L != 0);
            r.readrun(le32(&pvd[140]), ptb < 16 ? ptb : 16);
            const uint32_t m = uint32_t(pvd[148]) << 24 | uint32_t(pvd[149]) << 16 |
                               uint32_t(pvd[150]) << 8 | pvd[151];
            r.readrun(m, ptb < 16 ? ptb : 16);
        }
        if (r.block(17 * lps, br)) {
            const uint32_t cat = le32(&br[71]) * lps;
            std::vector<unsigned char> c;
            if (r.block(cat, c))
                r.readrun(le32(&c[40]), 4);
            r.readrun(cat, lps);
        }
        for (size_t i = 0; i < q.size() && r.budget >= r.L; ++i)
            r.walk(q[i].first, q[i].second, unsigned(i ? 1 : 0), q);
        for (size_t i = 0; i < r.files.size() && r.budget >= r.L; ++i) {
            const uint32_t f = r.files[i]->firstlb();
            const uint32_t cnt = r.filesizes[i] / r.L + (r.filesizes[i] % r.L != 0);
            r.readrun(f, cnt < 4 ? cnt : 4);
            if (cnt > 4)
                r.readrun(f + cnt - 2, 2);
        }
        r.readrun(n > 8 ? n - 8 : 0, 8);
    }
    if (r.strict && src.outside)
        fail("a read of the source ran past its bytes");
    for (const patsrc& p : readers)
        if (p.outside)
            fail("a read of an added file ran past its bytes");

    // The edited image, materialised, must open again as it stands.
    if (r.strict && lps == 1 && !whole.empty() && r.allread) {
        bytesrc again(whole);
        editableimg* img2 = create_editableiso(&again, S | (flags & ~(EDITABLEISO_INSPECT | EDITABLEISO_INSPECT2)));
        if (!img2)
            fail("the edited image does not open again");
        if (img2->lbcnt() != n)
            fail("the edited image opens with another block count");
        img2->release();
    }

    if (flags)
        inspect(static_cast<dravik::editableimgix*>(img));
    {
        lib in;
        img->release();
    }
    setmemfuns(nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzzone(data, size);
    return 0;
}

// Every allocation of the process goes through take(), so that the
// library's can be made to fail.
void* operator new(size_t n)
{
    return take(n);
}

void* operator new[](size_t n)
{
    return take(n);
}

void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return take(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    try {
        return take(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete[](void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    free(p);
}
