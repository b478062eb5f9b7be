// Files of 4 GiB or more in an image with Joliet: added and replacing by
// name, each is mirrored into the Joliet tree as several records flagged
// multi-extent, as in the primary tree. The edited image, written sparse,
// is listed by isoinfo -J, pycdlib (joliet_path) and 7z with the file's
// whole size.
#include "editableiso.h"
#include "filesrc.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

using dravik::editableimg;
using dravik::editableimgex;
using namespace hosttest;

namespace {

// Writes the edited image to path, leaving holes for its zero blocks.
bool servesparse(editableimg* img, const std::string& path)
{
    const uint32_t n = img->lbcnt(), L = img->lbsize(), step = 256;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bytes buf(size_t(step) * L), zero(buf.size());
    bool ok = true;
    for (uint32_t lb = 0; ok && lb < n; lb += step) {
        const uint32_t k = n - lb < step ? n - lb : step;
        ok = img->getlbs(lb, k, buf.data()) == 1;
        if (ok && memcmp(buf.data(), zero.data(), size_t(k) * L) == 0)
            ok = fseeko(f, off_t(lb + k) * L, SEEK_SET) == 0;
        else
            ok = ok && fseeko(f, off_t(lb) * L, SEEK_SET) == 0 && fwrite(buf.data(), L, k, f) == k;
    }
    ok = fflush(f) == 0 && ok && ftruncate(fileno(f), off_t(n) * L) == 0;
    return fclose(f) == 0 && ok;
}

TEST(jolietbig, severalextentsinbothtrees)
{
    if (!have("genisoimage") || !have("isoinfo") || !have("7z"))
        GTEST_SKIP() << "genisoimage, isoinfo or 7z missing";
    usemalloc();
    scratch tmp;
    const kind k = {"joliet", "genisoimage", "-J -R", true, false, false};
    const std::string iso = master(tmp.dir, k);
    ASSERT_FALSE(iso.empty());
    dravik::filesrc in(iso);
    editableimg* img = create_editableiso(&in, 2048 | EDITABLEISO_EXTENDED);
    ASSERT_NE(nullptr, img);
    editableimgex* ex = static_cast<editableimgex*>(img);
    const int64_t added = (int64_t(4) << 30) + 3 * 2048 + 7, replacing = (int64_t(5) << 30) + 1;
    zerosrc a(added), r(replacing);
    ASSERT_NE(nullptr, ex->exroot()->addfilename("huge.bin", "2026-12-22T12:00:00Z", &a, nullptr));
    editableimgex::exdir* docs = ex->exroot()->lookupdir("docs");
    ASSERT_NE(nullptr, docs);
    ASSERT_NE(nullptr, docs->replacefile("big.bin", nullptr, &r));
    const std::string out = tmp.path("edited.iso");
    ASSERT_TRUE(servesparse(img, out));
    img->release();

    bytes b;
    ASSERT_EQ(0, run("isoinfo -d -i " + q(out), &b));
    EXPECT_NE(std::string::npos, text(b).find("Joliet with UCS")) << text(b);
    // isoinfo lists each extent; their sizes add up to the file's.
    b.clear();
    ASSERT_EQ(0, run("isoinfo -J -l -i " + q(out), &b));
    const std::string listing = text(b);
    for (const char* part : {"huge.bin", "big.bin"}) {
        uint64_t sum = 0;
        size_t n = 0;
        for (size_t at = listing.find(part); at != std::string::npos; at = listing.find(part, at + 1)) {
            const size_t start = listing.rfind('\n', at) + 1;
            unsigned long long size = 0;
            char perms[16];
            if (sscanf(listing.c_str() + start, "%15s %*s %*s %*s %llu", perms, &size) == 2) {
                sum += size;
                ++n;
            }
        }
        EXPECT_EQ(std::string(part) == "huge.bin" ? uint64_t(added) : uint64_t(replacing), sum)
            << part << "\n" << listing;
        EXPECT_GE(n, 2u) << part;
    }
    const std::string py =
        "import pycdlib,sys\n"
        "i=pycdlib.PyCdlib(); i.open(sys.argv[1])\n"
        "for p in ('/huge.bin','/docs/big.bin'):\n"
        "    r=i.get_record(joliet_path=p); n=0\n"
        "    while r is not None: n+=r.get_data_length(); r=r.data_continuation\n"
        "    print(p, n)\n";
    ASSERT_TRUE(writefile(tmp.path("sizes.py"), bytes(py.begin(), py.end())));
    b.clear();
    ASSERT_EQ(0, run("/usr/bin/python3 " + q(tmp.path("sizes.py")) + " " + q(out), &b));
    EXPECT_NE(std::string::npos, text(b).find("/huge.bin " + std::to_string(added))) << text(b);
    EXPECT_NE(std::string::npos, text(b).find("/docs/big.bin " + std::to_string(replacing))) << text(b);
    // 7z reads Joliet where it is there (its names keep their case).
    b.clear();
    ASSERT_EQ(0, run("7z l -slt " + q(out), &b));
    const std::string seven = text(b);
    for (const auto& want : {std::make_pair(std::string("huge.bin"), added),
                             std::make_pair(std::string("docs/big.bin"), replacing)}) {
        const size_t at = seven.find("Path = " + want.first + "\n");
        ASSERT_NE(std::string::npos, at) << seven;
        const size_t size = seven.find("\nSize = ", at) + 8;
        EXPECT_EQ(std::to_string(want.second), seven.substr(size, seven.find('\n', size) - size))
            << seven.substr(at, 200);
    }
}

} // namespace
