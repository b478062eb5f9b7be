// Path tables after many directories added in any order, under source and
// added parents, with reads in between: the served tables are checked
// against the tree the served directories describe, not against the code
// that numbers them.
#include "isofixture.h"

#include "iso/codec.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace dravik;

namespace {

// Directory record fields (ISO 9660 9.1).
const unsigned dr_extent = 2, dr_datalen = 10, dr_flags = 25, dr_lenfi = 32, dr_id = 33;

struct ptentry {
    std::string id;
    uint32_t loc, parent;
};

// The records of the table of size bytes at block lb.
std::vector<ptentry> table(const openiso& img, uint32_t lb, uint32_t size, bool typel)
{
    const uint32_t L = img->lbsize();
    std::vector<unsigned char> t = img.read(lb, (size + L - 1) / L);
    std::vector<ptentry> out;
    for (uint32_t o = 0; o + 8 <= size && t.size() >= size;) {
        const uint32_t n = t[o];
        const uint32_t loc = typel ? rd32le(&t[o + 2]) : rd32be(&t[o + 2]);
        const uint32_t par = typel ? rd16le(&t[o + 6]) : uint32_t(t[o + 6]) << 8 | t[o + 7];
        out.push_back({std::string(reinterpret_cast<const char*>(&t[o + 8]), n), loc, par});
        o += 8 + n + (n & 1);
    }
    return out;
}

// Every directory below the one at lb (len bytes), depth first: its
// location mapped to its parent's location and its identifier.
void walktree(const openiso& img, uint32_t lb, uint32_t len, uint32_t S,
              std::map<uint32_t, std::pair<uint32_t, std::string> >* dirs)
{
    std::vector<unsigned char> d = img.read(lb, len / img->lbsize());
    ASSERT_EQ(d.size(), len);
    for (uint32_t p = 0; p < len;) {
        if (d[p] == 0) {
            p += S - p % S;
            continue;
        }
        const std::string id(reinterpret_cast<const char*>(&d[p + dr_id]), d[p + dr_lenfi]);
        if ((d[p + dr_flags] & 2) && id != std::string(1, '\0') && id != std::string(1, '\1')) {
            const uint32_t sub = rd32le(&d[p + dr_extent]);
            (*dirs)[sub] = std::make_pair(lb, id);
            walktree(img, sub, rd32le(&d[p + dr_datalen]), S, dirs);
        }
        p += d[p];
    }
}

} // namespace

TEST(pathtsorder, manyadditionsanyorder)
{
    for (const geom& g : geometries) {
        SCOPED_TRACE(name(g));
        std::mt19937 rnd(g.S + g.L);
        isofixture f;
        f.geometry(g.S, g.L).adddir("A").adddir("B").adddir("A/X").build();
        openiso img(f.img, g.S);
        ASSERT_TRUE(img.get());
        std::vector<editableimg::dir*> made{img->root()};
        for (int i = 0; i < 400; ++i) {
            editableimg::dir* under = made[rnd() % made.size()];
            const std::string id = "D" + std::to_string(rnd() % 100000);
            if (editableimg::dir* d = under->adddir(id.c_str(), "2026-12-22T00:00:00Z"))
                made.push_back(d);
            if (rnd() % 50 == 0) {
                ASSERT_EQ(img.read(0, 1).size(), g.L);
            }
        }
        ASSERT_GT(made.size(), 300u);

        std::vector<unsigned char> pvd = img.read(16u * g.S / g.L, 1);
        const uint32_t size = rd32le(&pvd[132]), lpath = rd32le(&pvd[140]),
                       mpath = rd32be(&pvd[148]);
        const uint32_t rootlb = rd32le(&pvd[156 + dr_extent]);
        std::map<uint32_t, std::pair<uint32_t, std::string> > dirs;
        walktree(img, rootlb, rd32le(&pvd[156 + dr_datalen]), g.S, &dirs);
        ASSERT_EQ(dirs.size() + 1, made.size() + 3);

        const std::vector<ptentry> l = table(img, lpath, size, true);
        const std::vector<ptentry> m = table(img, mpath, size, false);
        ASSERT_EQ(l.size(), dirs.size() + 1);
        ASSERT_EQ(m.size(), l.size());
        EXPECT_EQ(l[0].loc, rootlb);
        // Each record names a directory of the tree and, by number, the
        // record of its parent; records stand by level, then parent number,
        // then identifier.
        std::vector<uint32_t> level(l.size() + 1, 0);
        for (size_t k = 0; k < l.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "record " << k + 1 << " " << l[k].id);
            EXPECT_EQ(m[k].id, l[k].id);
            EXPECT_EQ(m[k].loc, l[k].loc);
            EXPECT_EQ(m[k].parent, l[k].parent);
            if (k == 0)
                continue;
            ASSERT_TRUE(dirs.count(l[k].loc));
            EXPECT_EQ(dirs[l[k].loc].second, l[k].id);
            ASSERT_GE(l[k].parent, 1u);
            ASSERT_LE(l[k].parent, k);
            EXPECT_EQ(l[l[k].parent - 1].loc, dirs[l[k].loc].first);
            level[k + 1] = level[l[k].parent] + 1;
            const ptentry& p = l[k - 1];
            const bool ordered =
                level[k] < level[k + 1] ||
                (level[k] == level[k + 1] &&
                 (p.parent < l[k].parent ||
                  (p.parent == l[k].parent &&
                   padcmp(reinterpret_cast<const byte*>(p.id.data()), uint32_t(p.id.size()),
                          reinterpret_cast<const byte*>(l[k].id.data()),
                          uint32_t(l[k].id.size())) < 0)));
            EXPECT_TRUE(k == 1 || ordered);
        }
    }
}
