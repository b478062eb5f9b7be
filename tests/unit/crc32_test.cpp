// The CRC32 of bytes followed by zeros, taken in one step, against the
// CRC32 of the same bytes with the zeros written out.
#include "sysarea/crc32.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dravik;

TEST(crc32, zerosinonestepmatchbytebybyte)
{
    struct {
        size_t prefix, zeros;
    } cases[] = {{0, 0}, {0, 1}, {1, 0}, {3, 1}, {384, 16000}, {128, 16384 - 128},
                 {0, 16384}, {1000, 7}, {17, 255}, {16384, 0}};
    for (const auto& c : cases) {
        std::vector<unsigned char> b(c.prefix + c.zeros, 0);
        for (size_t i = 0; i < c.prefix; ++i)
            b[i] = (unsigned char)(i * 37 + 11);
        EXPECT_EQ(crc32zeros(c.zeros).crc(b.data(), c.prefix), crc32(b.data(), b.size()))
            << c.prefix << " bytes, " << c.zeros << " zeros";
    }
    // The check value of this CRC.
    EXPECT_EQ(crc32(reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
}
