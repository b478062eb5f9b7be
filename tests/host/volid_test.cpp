// setvolid through the public header and the shared library: the primary
// and Joliet volume identifiers as isoinfo and pycdlib read them, a table
// of refused identifiers that leave every block as it was, and images over
// one tree that keep their own.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"
#include "openex.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

using dravik::editableimg;
using dravik::editableimgix;
using namespace hosttest;

namespace {

const uint32_t flags = 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT | EDITABLEISO_SHARED;

// The primary and the Joliet volume identifiers of an image file, as
// pycdlib reads them, "primary|joliet".
std::string volids(const std::string& iso)
{
    bytes out;
    run("/usr/bin/python3 -c 'import pycdlib,sys\n"
        "i = pycdlib.PyCdlib(); i.open(sys.argv[1])\n"
        "print(i.pvd.volume_identifier.decode().rstrip() + \"|\" + "
        "i.joliet_vd.volume_identifier.decode(\"utf-16-be\").rstrip())' " + q(iso),
        &out);
    std::string s = text(out);
    return s.substr(0, s.find('\n'));
}

TEST(volid, set)
{
    if (!have("xorriso") || !have("isoinfo") || run("/usr/bin/python3 -c 'import pycdlib'") != 0)
        GTEST_SKIP() << "xorriso, isoinfo and pycdlib are needed";
    usemalloc();
    const kind k = {"xorriso-rrj", "xorriso", "-R -J", true, false, false};
    memsrc m(sourceimage(k));
    dravik::refusalsrc src(&m);
    editableimgix* img = static_cast<editableimgix*>(create_editableiso(&src, flags));
    ASSERT_NE(nullptr, img);
    const bytes before = served(img);
    // Refused: each leaves every block as it was.
    const char* const refused[] = {"", "lower", "A B", "DOT.TXT", "\xc3\x89T\xc3\x89",
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}; // 33
    for (const char* r : refused) {
        EXPECT_EQ(0, img->setvolid(r)) << r;
        EXPECT_TRUE(served(img) == before) << r;
    }
    EXPECT_EQ(0, img->setvolid(nullptr));
    // A further image of the same tree keeps its own identifier.
    editableimgix* other = static_cast<editableimgix*>(img->openfurther());
    ASSERT_NE(nullptr, other);
    scratch s;
    const struct {
        const char* id;
        std::string want; // primary|joliet
    } cases[] = {
        {"CIDATA", "CIDATA|CIDATA"},
        {"A_VOLUME_OF_32_CHARACTERS_012345", "A_VOLUME_OF_32_CHARACTERS_012345|A_VOLUME_OF_32_C"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(1, img->setvolid(c.id)) << c.id;
        const std::string out = s.path("out.iso");
        ASSERT_TRUE(serve(img, out));
        EXPECT_EQ(volids(out), c.want);
        bytes info;
        run("isoinfo -d -i " + q(out), &info);
        EXPECT_NE(std::string::npos, text(info).find(std::string("Volume id: ") + c.id + "\n")) << text(info);
        // Only the identifier fields of the descriptors that carry one (the
        // set at 16 and xorriso's copy of it at 32) changed.
        bytes got = readfile(out);
        ASSERT_EQ(got.size(), before.size());
        int fields = 0;
        for (size_t lb = 16; lb < 64; ++lb) {
            const size_t at = lb * 2048;
            if (memcmp(&got[at + 1], "CD001", 5) != 0 || (got[at] != 1 && got[at] != 2))
                continue;
            std::copy(before.begin() + long(at + 40), before.begin() + long(at + 72), got.begin() + long(at + 40));
            ++fields;
        }
        EXPECT_GE(fields, 2);
        EXPECT_TRUE(got == before) << c.id;
    }
    EXPECT_TRUE(served(other) == before) << "the further image took the first one's identifier";
    other->release();
    img->release();
}

} // namespace
