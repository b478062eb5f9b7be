#include "iso/datetime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace dravik;

namespace {

// What a call did: "" when it returned, the message when it threw exactly
// std::invalid_argument, a description of anything else.
template <typename F>
std::string outcome(F f)
{
    try {
        f();
        return "";
    } catch (const std::exception& e) {
        if (typeid(e) != typeid(std::invalid_argument))
            return std::string("wrong exception type: ") + typeid(e).name();
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

const char* const refused = "cannot parse date/time";

std::vector<int> bytes(const unsigned char* b, int n)
{
    return std::vector<int>(b, b + n);
}

// For voltime: the 16 digit characters followed by the offset byte.
std::vector<int> volbytes(const char* digits, int off)
{
    std::vector<int> v(digits, digits + 16);
    v.push_back(off & 0xFF);
    return v;
}

// One text and what each function makes of it. dir is empty when
// parse_dirtime refuses the text; vol is null when parse_voltime does.
struct row {
    const char* text;
    std::vector<int> dir;
    const char* vol;
    int voloff;
};

const std::vector<int> no;

const row table[] = {
    // The day is not checked against the month.
    {"2004-02-30T00:00:00Z", {104, 2, 30, 0, 0, 0, 0}, "2004023000000000", 0},
    // Year limits of each function.
    {"1899-12-31T23:59:59Z", no, "1899123123595900", 0},
    {"1900-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0}, "1900010100000000", 0},
    {"2155-12-31T23:59:59Z", {255, 12, 31, 23, 59, 59, 0}, "2155123123595900", 0},
    {"2156-01-01T00:00:00Z", no, "2156010100000000", 0},
    {"0001-01-01T00:00:00Z", no, "0001010100000000", 0},
    {"9999-12-31T23:59:59Z", no, "9999123123595900", 0},
    {"0000-01-01T00:00:00Z", no, nullptr, 0},
    // Fraction and offset together.
    {"2004-01-01T12:00:00.5+05:30", {104, 1, 1, 12, 0, 0, 22}, "2004010112000050", 22},
    // Fractions: the first two digits, '0' where missing, no rounding.
    {"2004-01-01T00:00:00.05Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000005", 0},
    {"2004-01-01T00:00:00.123Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000012", 0},
    {"2004-01-01T00:00:00.999Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000099", 0},
    {"2004-01-01T00:00:00.0Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00.4294967295Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000042", 0},
    {"2004-01-01T00:00:00.000000000000000000000000074Z", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00.4294967296Z", no, nullptr, 0},
    {"2004-01-01T00:00:00.99999999999Z", no, nullptr, 0},
    {"2004-01-01T00:00:00.Z", no, nullptr, 0},
    {"2004-01-01T00:00:00.", no, nullptr, 0},
    {"2004-01-01T00:00:00,5Z", no, nullptr, 0},
    {"2004-01-01T00:00:00.5.5Z", no, nullptr, 0},
    // Offsets: 15-minute intervals truncated toward zero.
    {"2004-01-01T00:00:00-03:30", {104, 1, 1, 0, 0, 0, 0xF2}, "2004010100000000", -14},
    {"2004-01-01T00:00:00+05:07", {104, 1, 1, 0, 0, 0, 20}, "2004010100000000", 20},
    {"2004-01-01T00:00:00-05:07", {104, 1, 1, 0, 0, 0, 0xEC}, "2004010100000000", -20},
    {"2004-01-01T00:00:00+00:14", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00-00:14", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00-00:15", {104, 1, 1, 0, 0, 0, 0xFF}, "2004010100000000", -1},
    // ECMA-119's range: -48 (-12:00) to +52 (+13:00), after truncation.
    {"2004-01-01T00:00:00+13:00", {104, 1, 1, 0, 0, 0, 52}, "2004010100000000", 52},
    {"2004-01-01T00:00:00+13:14", {104, 1, 1, 0, 0, 0, 52}, "2004010100000000", 52},
    {"2004-01-01T00:00:00+13:15", no, nullptr, 0},
    {"2004-01-01T00:00:00+15:00", no, nullptr, 0},
    {"2004-01-01T00:00:00-12:00", {104, 1, 1, 0, 0, 0, 0xD0}, "2004010100000000", -48},
    {"2004-01-01T00:00:00-12:14", {104, 1, 1, 0, 0, 0, 0xD0}, "2004010100000000", -48},
    {"2004-01-01T00:00:00-12:15", no, nullptr, 0},
    {"2004-01-01T00:00:00+23:59", no, nullptr, 0},
    {"2004-01-01T00:00:00-23:59", no, nullptr, 0},
    {"2004-01-01T00:00:00-12:45", no, nullptr, 0},
    {"2004-01-01T00:00:00-00:00", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00+00:00", {104, 1, 1, 0, 0, 0, 0}, "2004010100000000", 0},
    {"2004-01-01T00:00:00+24:00", no, nullptr, 0},
    {"2004-01-01T00:00:00+23:60", no, nullptr, 0},
    // Zone forms.
    {"2004-01-01T00:00:00", no, nullptr, 0},
    {"2004-01-01T00:00:00+0100", no, nullptr, 0},
    {"2004-01-01T00:00:00+01", no, nullptr, 0},
    {"2004-01-01T00:00:00+01:", no, nullptr, 0},
    {"2004-01-01T00:00:00+1:00", no, nullptr, 0},
    {"2004-01-01T00:00:00 01:00", no, nullptr, 0},
    {"2004-01-01T00:00:00z", no, nullptr, 0},
    {"2004-01-01T00:00:00ZZ", no, nullptr, 0},
    {"2004-01-01T00:00:00Z+01:00", no, nullptr, 0},
    {"2004-01-01T00:00:00+01:00Z", no, nullptr, 0},
    {"2004-01-01T00:00:00+01:00:00", no, nullptr, 0},
    // Separators, case, widths, other ISO 8601 forms.
    {"2004-01-01 00:00:00Z", no, nullptr, 0},
    {"2004-01-01t00:00:00z", no, nullptr, 0},
    {"2004-01-01t00:00:00Z", no, nullptr, 0},
    {"2004-1-01T00:00:00Z", no, nullptr, 0},
    {"2004-01-1T00:00:00Z", no, nullptr, 0},
    {"2004-01-01T0:00:00Z", no, nullptr, 0},
    {"2004-01-01T00:0:00Z", no, nullptr, 0},
    {"2004-01-01T00:00:0Z", no, nullptr, 0},
    {"2004-001-01T00:00:00Z", no, nullptr, 0},
    {"02004-01-01T00:00:00Z", no, nullptr, 0},
    {"204-01-01T00:00:00Z", no, nullptr, 0},
    {"20040101T000000Z", no, nullptr, 0},
    {"2004-001T00:00:00Z", no, nullptr, 0},
    {"2004-W01-1T00:00:00Z", no, nullptr, 0},
    {"2004-01-01T00:00Z", no, nullptr, 0},
    {"2004/01/01T00:00:00Z", no, nullptr, 0},
    {"+2004-01-01T00:00:00Z", no, nullptr, 0},
    {"2004-+1-01T00:00:00Z", no, nullptr, 0},
    {"2004-01-01T00:00:00\xB2Z", no, nullptr, 0},
    {"2004-01-\xD9\xA1\xD9\xA1T00:00:00Z", no, nullptr, 0},
    // Field ranges.
    {"2004-01-01T24:00:00Z", no, nullptr, 0},
    {"2004-01-01T23:60:00Z", no, nullptr, 0},
    {"2004-01-01T23:59:60Z", no, nullptr, 0},
    {"2004-13-01T00:00:00Z", no, nullptr, 0},
    {"2004-00-10T00:00:00Z", no, nullptr, 0},
    {"2004-01-00T00:00:00Z", no, nullptr, 0},
    {"2004-01-32T00:00:00Z", no, nullptr, 0},
    {"2004-12-31T23:59:59Z", {104, 12, 31, 23, 59, 59, 0}, "2004123123595900", 0},
    // White space and the end of the text.
    {"2004-01-01T00:00:00Z ", no, nullptr, 0},
    {" 2004-01-01T00:00:00Z", no, nullptr, 0},
    {"2004-01-01T00:00:00Z\n", no, nullptr, 0},
    {"2004-01-01T00:00:00 Z", no, nullptr, 0},
    {"2004-01-01T00:00:00.5 Z", no, nullptr, 0},
    {"2004- 01-01T00:00:00Z", no, nullptr, 0},
    {"2004-01-01T00:00:00+05:30 ", no, nullptr, 0},
    {"", no, nullptr, 0},
    {"Z", no, nullptr, 0},
    {"2004", no, nullptr, 0},
    {"2004-01-01T00:00:00Zgarbage", no, nullptr, 0},
};

} // namespace

TEST(datetime, table)
{
    for (const row& r : table) {
        SCOPED_TRACE(std::string("text \"") + r.text + "\"");
        dirtime d = {};
        const std::string dout = outcome([&] { d = parse_dirtime(r.text); });
        if (r.dir.empty()) {
            EXPECT_EQ(dout, refused);
        } else {
            EXPECT_EQ(dout, "");
            EXPECT_EQ(bytes(d.b, 7), r.dir);
        }
        voltime v = {};
        const std::string vout = outcome([&] { v = parse_voltime(r.text); });
        if (!r.vol) {
            EXPECT_EQ(vout, refused);
        } else {
            EXPECT_EQ(vout, "");
            EXPECT_EQ(bytes(v.b, 17), volbytes(r.vol, r.voloff));
        }
    }
}

TEST(datetime, nulltextrefused)
{
    EXPECT_EQ(outcome([] { parse_dirtime(nullptr); }), refused);
    EXPECT_EQ(outcome([] { parse_voltime(nullptr); }), refused);
}

// The parsers are shared; the results of one call must not reach another.
TEST(datetime, concurrentcalls)
{
    const char* const texts[] = {
        "2004-02-30T01:02:03.45+05:30",
        "1999-12-31T23:59:59-12:00",
        "2155-06-15T12:30:00.9Z",
        "2004-01-01T00:00:00.4294967296Z",
    };
    std::vector<std::vector<int>> dirs, vols;
    for (const char* t : texts) {
        dirtime d = {};
        voltime v = {};
        if (outcome([&] { d = parse_dirtime(t); }).empty())
            dirs.push_back(bytes(d.b, 7));
        else
            dirs.push_back({});
        if (outcome([&] { v = parse_voltime(t); }).empty())
            vols.push_back(bytes(v.b, 17));
        else
            vols.push_back({});
    }
    ASSERT_TRUE(dirs[3].empty());
    ASSERT_FALSE(dirs[0].empty());

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int n = 0; n < 20000; ++n) {
                const int i = (k + n) % 4;
                std::vector<int> d, v;
                try {
                    d = bytes(parse_dirtime(texts[i]).b, 7);
                } catch (const std::invalid_argument&) {
                }
                try {
                    v = bytes(parse_voltime(texts[i]).b, 17);
                } catch (const std::invalid_argument&) {
                }
                if (d != dirs[i] || v != vols[i])
                    ++mismatches[k];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
