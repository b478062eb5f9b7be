// Edits of the host tests' source tree (isotools.h) applied through the
// extended objects, and the sources they are applied to: the table the
// tests of images that share one tree and of sealed images walk.
#ifndef EDITABLEISO_TESTS_HOST_EDITTABLE_H
#define EDITABLEISO_TESTS_HOST_EDITTABLE_H

#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"

#include <string.h>

#include <deque>
#include <functional>
#include <string>

namespace hosttest {

typedef dravik::editableimgex::exdir exdir;
using dravik::editableimg;
using dravik::editableimgex;
inline const char* const when = "2026-12-23T10:00:00Z";

// Contents for additions, kept while the images that read them live.
struct contents {
    std::deque<memsrc> files;
    memsrc* make(uint32_t size, uint32_t seed)
    {
        files.emplace_back(pattern(size, seed));
        return &files.back();
    }
};

// One edit of an image, applied through its extended objects; seed
// varies what it adds, so that two images given the same edit with
// different seeds differ. False when a call was refused.
typedef std::function<bool(editableimgex* img, contents& c, uint32_t seed)> edit;

inline exdir* dirat(editableimgex* img, const char* path)
{
    exdir* d = img->exroot();
    for (const char* p = path; d && *p;) {
        const char* e = strchr(p, '/');
        const std::string name = e ? std::string(p, e) : std::string(p);
        d = d->lookupdir(name.c_str());
        p = e ? e + 1 : p + name.size();
    }
    return d;
}

struct namededit {
    const char* name;
    edit apply;
};

inline const namededit edits[] = {
    {"one file in the root by identifier",
     [](editableimgex* img, contents& c, uint32_t s) {
         return img->root()->addfile("ADDED.TXT;1", when, c.make(3000 + s, s)) != nullptr;
     }},
    {"files by name at depth",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* d = dirat(img, "docs/sub/deep");
         return d && d->addfilename("added one.txt", when, c.make(100 * s + 7, s), nullptr) &&
                d->addfilename("Added Two.bin", when, c.make(5000, s + 1), nullptr);
     }},
    {"directories, by name and by identifier, with files in them",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* n = img->exroot()->adddirname("new dir", when, nullptr);
         exdir* docs = dirat(img, "docs");
         editableimg::dir* x = docs ? docs->adddir("EXTRA", when) : nullptr;
         return n && x && n->addfilename("inner.bin", when, c.make(2048 * s + 1, s), nullptr) &&
                x->addfile("F.TXT;1", when, c.make(10, s));
     }},
    {"a replacement and a removal",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* docs = dirat(img, "docs");
         return docs && docs->replacefile("big.bin", nullptr, c.make(250000 + s, s)) &&
                docs->removefile("readme.txt") == 1;
     }},
    {"the boot image replaced and the date set",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* boot = dirat(img, "isolinux");
         return boot && boot->replacefile("isolinux.bin", when, c.make(40000 + 512 * s, s)) &&
                img->setdate(("2027-01-0" + std::to_string(1 + s % 9) + "T00:00:00Z").c_str()) == 1;
     }},
    // Its continuation area follows the new directory, and over a source
    // whose root's area lies where a one-pass reader never reads it, the
    // root (edited by nothing else here) serves that area again after its
    // records.
    {"a name longer than an added directory's record holds",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* docs = dirat(img, "docs");
         exdir* n = docs ? docs->adddirname("long names", when, nullptr) : nullptr;
         const std::string name = std::string(180, 'n') + std::to_string(s);
         return n && n->addfilename(name.c_str(), when, c.make(70 + s, s), nullptr);
     }},
    {"a directory grown past a sector",
     [](editableimgex* img, contents& c, uint32_t s) {
         exdir* zz = dirat(img, "zz");
         for (uint32_t k = 0; zz && k < 60; ++k)
             if (!zz->addfilename(("a rather long name number " + std::to_string(k * s)).c_str(),
                                  when, c.make(k + 1, s), nullptr))
                 return false;
         return zz != nullptr;
     }},
};

inline const kind editsources[] = {
    plainsource,
    {"genisoimage-rr-joliet", "genisoimage", "-R -J", true, true, false},
    {"xorriso-hybrid-rr-joliet", "xorriso",
     "-r -J -joliet-long -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin -isohybrid-gpt-basdat",
     true, true, false},
    // A second tree for the first partition, which directories made get
    // copies in.
    {"xorriso-partition-offset", "xorriso",
     "-r -J -partition_offset 16 -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin", true, true,
     false},
};

// What an image of src opened on its own in the extended mode serves after
// e with seed s, read on this thread; empty when refused.
inline bytes alone(dravik::datasrc& src, const edit& e, uint32_t s)
{
    contents c;
    editableimgex* img =
        static_cast<editableimgex*>(create_editableiso(&src, 2048 | EDITABLEISO_EXTENDED));
    bytes b;
    if (img && e(img, c, s))
        b = served(img);
    if (img)
        img->release();
    return b;
}

// k's name as a test's name takes it ('-' as '_').
inline std::string testname(const kind& k)
{
    std::string n = k.name;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}

} // namespace hosttest

#endif
