// Source images mastered by genisoimage and xorriso, and what isoinfo and
// the El Torito structures say about an image file, for checking what the
// library serves against independent readers.
#ifndef EDITABLEISO_TESTS_HOST_ISOTOOLS_H
#define EDITABLEISO_TESTS_HOST_ISOTOOLS_H

#include "hostutil.h"

#include <stdio.h>

#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace hosttest {

// How one source image is mastered.
struct kind {
    const char* name;
    const char* tool;   // genisoimage or xorriso
    const char* flags;  // besides the El Torito options
    bool rr;            // carries Rock Ridge
    bool infotable;     // the boot image carries a boot info table
    bool identical;     // served unedited, the image is the source byte for byte
};

// The source tree's boot image: isolinux when installed, else a stand-in.
inline std::string bootfile()
{
    const char* isolinux = "/usr/lib/ISOLINUX/isolinux.bin";
    return access(isolinux, R_OK) == 0 ? isolinux : "";
}

// Writes the source tree under dir/tree: a boot directory, nested
// directories with small and multi-block files, and files whose blocks
// come after the directories.
inline bool maketree(const std::string& dir)
{
    const std::string t = dir + "/tree";
    if (run("mkdir -p " + q(t + "/isolinux") + " " + q(t + "/docs/sub/deep/deeper") + " " +
            q(t + "/zz")) != 0)
        return false;
    const std::string boot = bootfile();
    bool ok = boot.empty() ? writefile(t + "/isolinux/isolinux.bin", pattern(38912, 99))
                           : run("cp " + q(boot) + " " + q(t + "/isolinux/")) == 0;
    const std::string cfg = "default local\nlabel local\n  localboot 0\n";
    ok = ok && writefile(t + "/isolinux/isolinux.cfg", bytes(cfg.begin(), cfg.end()));
    ok = ok && writefile(t + "/docs/readme.txt", pattern(100, 1));
    ok = ok && writefile(t + "/docs/big.bin", pattern(100000, 2));
    ok = ok && writefile(t + "/docs/sub/deep/x.txt", pattern(5, 3));
    ok = ok && writefile(t + "/docs/sub/deep/deeper/y.bin", pattern(4096, 4));
    ok = ok && writefile(t + "/zz/tail.bin", pattern(6000, 5));
    return ok;
}

// Masters dir/NAME.iso from dir/tree as k says; the image path, or empty.
inline std::string master(const std::string& dir, const kind& k)
{
    if (access((dir + "/tree").c_str(), F_OK) != 0 && !maketree(dir))
        return "";
    const std::string out = dir + "/" + k.name + ".iso";
    std::string cmd = std::string(k.tool) + (std::string(k.tool) == "xorriso" ? " -as mkisofs" : "") +
                      " -quiet -o " + q(out) + " -V HOSTTEST " + k.flags +
                      " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot" +
                      " -boot-load-size 4" + (k.infotable ? " -boot-info-table" : "") + " " +
                      q(dir + "/tree");
    return run(cmd) == 0 ? out : "";
}

// A source image mastered as k says and held in memory, so that reading it
// allocates nothing; empty when it cannot be mastered.
inline bytes sourceimage(const kind& k)
{
    scratch s;
    const std::string iso = master(s.dir, k);
    return iso.empty() ? bytes() : readfile(iso);
}

// The plain genisoimage source: no Rock Ridge, no boot info table.
const kind plainsource = {"genisoimage", "genisoimage", "", false, false, true};

// Prints a kind by its name, for test names and messages.
inline void PrintTo(const kind& k, std::ostream* os)
{
    *os << k.name;
}

// One entry as isoinfo -l lists it.
struct entry {
    bool isdir;
    uint64_t size;
    uint32_t extent;
};

// Every entry of the image by full path ("/DOCS/README.TXT;1", "/DOCS"),
// the root as "/", from the self records of the directories.
inline std::map<std::string, entry> listing(const std::string& iso)
{
    std::map<std::string, entry> m;
    bytes out;
    if (run("isoinfo -l -i " + q(iso), &out) != 0)
        return m;
    std::istringstream in(text(out));
    std::string line, cur;
    const std::string head = "Directory listing of ";
    while (std::getline(in, line)) {
        if (line.compare(0, head.size(), head) == 0) {
            cur = line.substr(head.size());
            continue;
        }
        if (line.empty() || (line[0] != 'd' && line[0] != '-'))
            continue;
        const size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        entry e;
        unsigned long long size;
        unsigned extent;
        if (sscanf(line.c_str(), "%*s %*u %*u %*u %llu", &size) != 1 ||
            sscanf(line.c_str() + open + 1, "%u", &extent) != 1)
            continue;
        e.isdir = line[0] == 'd';
        e.size = size;
        e.extent = extent;
        std::string name = line.substr(close + 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (name == ".") {
            std::string self = cur.size() > 1 ? cur.substr(0, cur.size() - 1) : cur;
            m[self] = e;
        } else if (name != "..") {
            m[cur + name] = e;
        }
    }
    return m;
}

// The path table as isoinfo -p lists it: full directory path to extent.
inline std::map<std::string, uint32_t> pathtable(const std::string& iso)
{
    std::map<std::string, uint32_t> m;
    bytes out;
    if (run("isoinfo -p -i " + q(iso), &out) != 0)
        return m;
    std::istringstream in(text(out));
    std::string line;
    std::map<unsigned, std::string> names;
    while (std::getline(in, line)) {
        unsigned n, parent, extent;
        int used = 0;
        if (sscanf(line.c_str(), " %u: %u %x %n", &n, &parent, &extent, &used) < 3)
            continue;
        std::string name = line.substr(size_t(used));
        name.erase(name.find_last_not_of(' ') + 1);
        std::string path;
        if (n == 1)
            path = "/";
        else if (names.count(parent))
            path = (parent == 1 ? "" : names[parent]) + "/" + name;
        else
            path = "?" + name;
        names[n] = path;
        m[path] = extent;
    }
    return m;
}

// A file's bytes as isoinfo extracts them.
inline bytes extract(const std::string& iso, const std::string& path)
{
    bytes out;
    run("isoinfo -i " + q(iso) + " -x " + q(path), &out);
    return out;
}

// The El Torito boot record's catalog block and the default entry's load
// block, read from an image in memory; false when either is missing.
inline bool boot(const bytes& img, uint32_t L, uint32_t* catalog, uint32_t* load)
{
    for (size_t lb = 16; (lb + 1) * L <= img.size(); ++lb) {
        const unsigned char* d = &img[lb * L];
        if (d[0] == 255 || memcmp(d + 1, "CD001", 5) != 0)
            return false;
        if (d[0] == 0 && memcmp(d + 7, "EL TORITO SPECIFICATION", 23) == 0) {
            *catalog = le32(d + 71);
            if ((uint64_t(*catalog) + 1) * L > img.size())
                return false;
            *load = le32(&img[size_t(*catalog) * L + 32 + 8]);
            return true;
        }
    }
    return false;
}

// What a primary (type 1) or supplementary (type 2, the ISO 9660:1999
// enhanced one included) volume descriptor records, from its
// little-endian halves; both false when a field's halves disagree.
struct volume {
    uint8_t type;
    uint32_t space, ptsize, lpath, mpath, rootlb, rootlen;
    bool bothendian;
};

inline std::vector<volume> volumes(const bytes& img, uint32_t L)
{
    std::vector<volume> v;
    for (size_t lb = 16; (lb + 1) * L <= img.size(); ++lb) {
        const unsigned char* d = &img[lb * L];
        if (d[0] == 255 || memcmp(d + 1, "CD001", 5) != 0)
            break;
        if (d[0] != 1 && d[0] != 2)
            continue;
        volume x;
        x.type = d[0];
        x.space = le32(d + 80);
        x.ptsize = le32(d + 132);
        x.lpath = le32(d + 140);
        x.mpath = be32(d + 148);
        x.rootlb = le32(d + 158);
        x.rootlen = le32(d + 166);
        x.bothendian = be32(d + 84) == x.space && be32(d + 136) == x.ptsize &&
                       be32(d + 162) == x.rootlb && be32(d + 170) == x.rootlen;
        v.push_back(x);
    }
    return v;
}

// Whether the type M path table at mpath says what the type L one at lpath
// says, record by record, with every number big-endian.
inline bool pathtablesagree(const bytes& img, uint32_t L, const volume& v)
{
    if ((uint64_t(v.lpath) * L + v.ptsize > img.size()) ||
        (uint64_t(v.mpath) * L + v.ptsize > img.size()))
        return false;
    const unsigned char* l = &img[size_t(v.lpath) * L];
    const unsigned char* m = &img[size_t(v.mpath) * L];
    for (uint32_t o = 0; o < v.ptsize;) {
        const uint32_t n = 8u + l[o] + (l[o] & 1u);
        if (o + n > v.ptsize || l[o] != m[o] || l[o + 1] != m[o + 1] ||
            le32(l + o + 2) != be32(m + o + 2) || l[o + 6] != m[o + 7] ||
            l[o + 7] != m[o + 6] || memcmp(l + o + 8, m + o + 8, n - 8) != 0)
            return false;
        o += n;
    }
    return true;
}

// The name a reader without ISO 9660 versions shows: ";1" dropped.
inline std::string noversion(const std::string& path)
{
    const size_t semi = path.rfind(';');
    return semi == std::string::npos ? path : path.substr(0, semi);
}

} // namespace hosttest

#endif
