// Writes the seed corpus of image_fuzz: small bootable images from the
// unit tests' fixture, each followed by an edit script (see image_fuzz.cpp
// for the layout), and copies of the images named on the command line.
//
//   fuzz_seeds OUTDIR [IMAGE...]
#include "isofixture.h"

#include <fstream>
#include <iterator>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

using dravik::isofixture;

namespace {

typedef std::vector<unsigned char> bytes;

std::string outdir;
int written = 0;
bool failed = false;

// Mode byte: sector size index in bits 0-2.
unsigned char sizeindex(uint32_t S)
{
    unsigned char i = 0;
    while ((2048u << i) < S)
        ++i;
    return i;
}

// A length-prefixed text operand.
void text(bytes& out, const std::string& s)
{
    out.push_back(static_cast<unsigned char>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

// The edit scripts the seeds carry, for a source of sector size S.
std::vector<bytes> scripts(uint32_t S)
{
    const unsigned char m = sizeindex(S);
    std::vector<bytes> v;
    v.push_back({m}); // no edits
    // adddir at the root, a file in it, a directory in that one, a file
    // there, a file at the root, a new date.
    v.push_back({m, 0, 0, 0x10, 0, 2, 1, 0x20, 1, 0x00, 0x10, 3, 0, 1, 0x11, 2, 2, 2, 0x21, 3,
                 0x40, 0x01, 3, 3, 0, 0x22, 4, 0x80, 0x00, 0, 4, 0, 0, 1});
    // Many small files in one new directory, so that it spans sectors.
    bytes many = {m, 0, 0, 0x30, 0};
    for (unsigned char i = 0; i < 35; ++i)
        many.insert(many.end(), {2, 1, static_cast<unsigned char>(0x40 + i), 0,
                                 static_cast<unsigned char>(i), 0, 0});
    v.push_back(many);
    // Raw identifiers and dates, odd reader sizes, a read between edits,
    // existing names, a long name.
    bytes odd = {m, 5, 0};
    text(odd, "RAW.TXT;1");
    text(odd, "2001-02-03T04:05:06.07+08:00");
    odd.push_back(1);
    odd.insert(odd.end(), {6, 0, 0x50, 0, 0, 6, 0, 0x51, 0, 1, 6, 0, 0x52, 0, 7, 7, 0, 0x12, 0,
                           4, 1, 0, 0x85, 0, 2, 0, 0x86, 0, 0x10, 0, 1, 0, 0, 0xE8, 3, 0});
    odd.insert(odd.end(), {4, 0, 1});
    text(odd, "2026-99-01T00:00:00Z");
    odd.insert(odd.end(), {4, 0, 1});
    text(odd, "0001-01-01T00:00:00.99-12:00");
    v.push_back(odd);
    // An allocation failing inside the library during the edits of the
    // second script.
    bytes failing = v[1];
    failing[0] = static_cast<unsigned char>(m | 0x40);
    failing.insert(failing.begin() + 1, {40, 0});
    v.push_back(failing);
    // Files of 4 GiB - 1, many at a time, until the image has 2^32 - 1
    // blocks; then a directory, which no longer fits.
    bytes huge = {m};
    for (unsigned char i = 0; i < 5; ++i)
        huge.insert(huge.end(), {0x86, 0, static_cast<unsigned char>(0x70 + i), 0, 3, 255});
    huge.insert(huge.end(), {0, 0, 0x7F, 0});
    v.push_back(huge);
    // The second, fourth and fifth scripts in the extended mode: system
    // use fields kept, additions to a Rock Ridge tree with entries of
    // their own (the long identifier's in a continuation area), and an
    // allocation failing among them.
    for (size_t i : {size_t(1), size_t(3), size_t(4)}) {
        bytes kept = v[i];
        kept[0] = static_cast<unsigned char>(kept[0] | 0x80);
        v.push_back(kept);
    }
    // A deep chain of new directories.
    bytes deep = {m};
    for (unsigned char i = 0; i < 12; ++i)
        deep.insert(deep.end(), {0, i, static_cast<unsigned char>(0x60 + i), 0});
    v.push_back(deep);
    return v;
}

void write(const std::string& name, const bytes& img, const bytes& script)
{
    bytes out = img;
    out.insert(out.end(), script.begin(), script.end());
    if (script.size() > 255) {
        fprintf(stderr, "fuzz_seeds: script of %s too long\n", name.c_str());
        failed = true;
    }
    out.push_back(static_cast<unsigned char>(script.size()));
    const std::string path = outdir + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    if (!f) {
        fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
        failed = true;
    } else {
        ++written;
    }
}

void seeds(const std::string& name, const bytes& img, uint32_t S)
{
    const std::vector<bytes> v = scripts(S);
    for (size_t i = 0; i < v.size(); ++i)
        write(name + "-" + std::to_string(i), img, v[i]);
}

void fixture(const std::string& name, isofixture& f)
{
    f.build();
    seeds("fixture-" + name, f.img, f.p.secsize);
}

bytes readfile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: fuzz_seeds OUTDIR [IMAGE...]\n");
        return 2;
    }
    outdir = argv[1];
    {
        isofixture f;
        fixture("plain", f);
    }
    for (const dravik::geom& g : dravik::geometries) {
        isofixture f;
        f.geometry(g.S, g.L).adddir("A").adddir("A/X").adddir("B");
        f.addfile("A/README.TXT;1", 3000).addfile("B/Y.DAT;1", 10).addfile("TOP.TXT;1", 1);
        fixture("tree-" + std::to_string(g.S) + "-" + std::to_string(g.L), f);
    }
    {
        isofixture f;
        f.geometry(4096, 2048).enhanced().bootinfo().adddir("A");
        f.addfile("A/B.TXT;1", 100);
        fixture("enhanced-bootinfo-4096-2048", f);
    }
    {
        isofixture f;
        f.geometry(2048, 512).bootinfo();
        f.p.spare = 3;
        fixture("bootinfo-2048-512", f);
    }
    {
        isofixture f;
        f.geometry(8192, 8192).enhanced();
        fixture("enhanced-8192", f);
    }
    {
        // A directory of several sectors.
        isofixture f;
        f.adddir("MANY");
        for (int i = 0; i < 90; ++i)
            f.addfile("MANY/FILE" + std::to_string(1000 + i) + ".TXT;1", 0);
        fixture("many", f);
    }
    {
        // Nested directories.
        isofixture f;
        std::string path;
        for (int i = 0; i < 10; ++i) {
            path += (i ? "/D" : "D") + std::to_string(i);
            f.adddir(path);
        }
        f.addfile(path + "/LEAF.TXT;1", 5);
        fixture("deep", f);
    }
    // Regressions: a volume space that ends before the descriptor set, or
    // with it (the root in the system area) or four sectors after it, with
    // two files added.
    for (const dravik::geom& g : dravik::geometries) {
        isofixture f;
        f.geometry(g.S, g.L).build();
        const uint32_t lps = g.S / g.L;
        for (uint32_t V : {10 * lps, 19 * lps - 1, 19 * lps, 23 * lps}) {
            dravik::lowvolume(f, V, V == 23 * lps ? 19 : 4, V == 23 * lps ? 20 : 1);
            const std::string n = std::to_string(g.S) + "-" + std::to_string(g.L) + "-" +
                                  std::to_string(V);
            const unsigned char m = sizeindex(g.S);
            write("regress-lowvolume-" + n, f.img,
                  {m, 2, 0, 0x10, 0, 0x88, 0x13, 0, 2, 0, 0x11, 0, 0x88, 0x13, 0});
        }
    }
    // Regressions: a file record without an identifier (LEN_FI 0), and a
    // directory copied into the system area (its extent block 0, then the
    // last sector before the descriptors), each with every edit script.
    {
        isofixture f;
        f.adddir("A").addfile("A/F.TXT;1", 10).addfile("R.TXT;1", 100).build();
        f.record("", "R.TXT;1")[32] = 0;
        seeds("regress-lenfi0", f.img, f.p.secsize);
    }
    for (uint32_t sec : {0u, 15u}) {
        isofixture f;
        f.adddir("A").addfile("A/F.TXT;1", 10).build();
        memcpy(f.sector(sec), f.block(f.extent("A")), f.p.secsize);
        dravik::both32(f.record("", "A") + 2, sec * (f.p.secsize / f.p.lbsize));
        seeds("regress-sysareadir-" + std::to_string(sec), f.img, f.p.secsize);
    }
    // Regressions: the type L path table or the boot catalog copied into
    // the system area (its first and last sector), each with every edit
    // script.
    for (uint32_t sec : {0u, 15u}) {
        for (const bool catalog : {false, true}) {
            isofixture f;
            f.adddir("A").addfile("A/F.TXT;1", 10).build();
            const uint32_t from = catalog ? f.at.catalog : f.at.lpath;
            memcpy(f.sector(sec), f.block(from), f.p.secsize);
            if (catalog)
                dravik::le32(f.bootrec() + 71, sec);
            else
                dravik::le32(f.pvd() + 140, sec * (f.p.secsize / f.p.lbsize));
            seeds(std::string("regress-sysarea") + (catalog ? "cat-" : "pt-") + std::to_string(sec),
                  f.img, f.p.secsize);
        }
    }
    for (int i = 2; i < argc; ++i) {
        const bytes img = readfile(argv[i]);
        std::string base = argv[i];
        base = base.substr(base.find_last_of('/') + 1);
        if (img.empty()) {
            fprintf(stderr, "fuzz_seeds: cannot read %s\n", argv[i]);
            failed = true;
        } else {
            seeds(base, img, 2048);
        }
    }
    printf("%d seeds in %s\n", written, outdir.c_str());
    return failed ? 1 : 0;
}
