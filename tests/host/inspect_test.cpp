// The inspection interface through the public header and the shared
// library: asking for it, what its objects are, and that the image serves
// what it serves without it.
#include "editableiso.h"
#include "hostutil.h"
#include "isotools.h"

#include <gtest/gtest.h>

#include <string>

using dravik::datasrc;
using dravik::editableimg;
using dravik::editableimgix;
using namespace hosttest;

namespace {

// A memsrc that also hears why an open was refused.
class memsrcx final : public dravik::datasrcx {
public:
    explicit memsrcx(bytes d) : m(std::move(d)) {}
    int64_t size() override { return m.size(); }
    bool read(uint64_t off, void* buf, uint32_t len) override { return m.read(off, buf, len); }
    void refused(int32_t c, const char* t) override
    {
        ++calls;
        code = c;
        text = t;
    }

    memsrc m;
    int calls = 0;
    int32_t code = -1;
    std::string text;
};

const kind rock = {"xorriso-rr", "xorriso", "-J", true, false, false};

class inspect : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("xorriso"))
            GTEST_SKIP() << "xorriso is needed";
        usemalloc();
        img = sourceimage(rock);
        ASSERT_FALSE(img.empty());
    }

    bytes img;
};

const uint32_t X = EDITABLEISO_EXTENDED, I = EDITABLEISO_INSPECT, S = EDITABLEISO_SHARED;

TEST_F(inspect, flag)
{
    // The flag goes with the extended mode, with or without sharing; an
    // image opened with it serves what one opened without it serves.
    struct {
        uint32_t arg;
        bool opens;
    } const cases[] = {
        {2048 | I, false},
        {2048 | I | S, false},
        {2048 | I | X, true},
        {2048 | I | X | S, true},
        {4096 | I | X, false}, // the source's sector size is 2048
        {2048 | I | X | 0x20000000u, false},
    };
    memsrc plain(img);
    editableimg* base = create_editableiso(&plain, 2048 | X);
    ASSERT_NE(nullptr, base);
    const bytes want = served(base);
    base->release();
    for (const auto& c : cases) {
        memsrcx src(img);
        editableimg* i = create_editableiso(&src, c.arg);
        EXPECT_EQ(c.opens, i != nullptr) << std::hex << c.arg;
        if (!i)
            continue;
        editableimgix* ix = static_cast<editableimgix*>(i);
        EXPECT_EQ(static_cast<editableimg::dir*>(ix->ixroot()), i->root()) << std::hex << c.arg;
        EXPECT_EQ(ix->ixroot(), ix->exroot());
        EXPECT_EQ(want, served(i)) << std::hex << c.arg;
        EXPECT_EQ(0, src.calls);
        // openfurther goes with the shared mode only.
        editableimgix* further = static_cast<editableimgix*>(ix->openfurther());
        EXPECT_EQ((c.arg & S) != 0, further != nullptr) << std::hex << c.arg;
        if (further) {
            EXPECT_NE(nullptr, further->ixroot());
            further->release();
        }
        i->release();
    }
}

} // namespace
