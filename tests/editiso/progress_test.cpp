// The progress line: cut to the terminal's width, padded over a longer
// line before it, and ended before anything else is written.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using editiso::progress_line;

// What a progress line of width columns writes while act draws on it,
// destroyed at the end.
std::string written(size_t columns, const std::function<void(progress_line&)>& act)
{
    FILE* f = tmpfile();
    {
        progress_line line(f, columns);
        act(line);
    }
    std::string out(size_t(ftell(f)), '\0');
    rewind(f);
    out.resize(fread(&out[0], 1, out.size(), f));
    fclose(f);
    return out;
}

TEST(progress, line)
{
    const struct {
        const char* name;
        size_t columns;
        std::function<void(progress_line&)> act;
        std::string want;
    } cases[] = {
        {"fits", 80, [](progress_line& l) { l.draw("  5%  1 MiB"); }, "\r  5%  1 MiB\n"},
        {"cut to the width less one", 10, [](progress_line& l) { l.draw("0123456789abc"); },
         "\r012345678\n"},
        {"a shorter line clears the longer one", 80,
         [](progress_line& l) {
             l.draw("100.0 MiB/s");
             l.draw("1 GiB/s");
             l.draw("12");
         },
         "\r100.0 MiB/s\r1 GiB/s    \r12     \n"},
        {"ended before a message", 80,
         [](progress_line& l) {
             l.draw(" 42%");
             l.end();
             l.end();
         },
         "\r 42%\n"},
        {"nothing drawn, nothing ended", 80, [](progress_line&) {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(written(c.columns, c.act), c.want) << c.name;
}

} // namespace
