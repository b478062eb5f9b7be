// Cost of opening a source and of serving it: the time to open, the hook
// memory held after open (bytes and allocations per directory record), then
// streaming the image through getlbs against reading the source in the same
// requests, and single blocks at random against the same reads of the source;
// both sides read into one page-aligned buffer of the request's size.
//   load_bench SOURCE.iso RECORDS [extended]
// RECORDS is the number of directory records of the source (files and
// directories), for the per-record figures. With "extended" the source is
// opened in the extended mode (EDITABLEISO_EXTENDED: Rock Ridge kept).
#include "benchutil.h"
#include "editableiso.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;

using bench::preadsrc;

int main(int argc, char** argv)
{
    if (argc < 3)
        return fprintf(stderr, "usage: load_bench SOURCE.iso RECORDS [extended]\n"), 2;
    const double records = atof(argv[2]);
    const bool extended = argc > 3 && std::string(argv[3]) == "extended";
    const uint32_t mode = extended ? 2048 | EDITABLEISO_EXTENDED : 2048;
    bench::counts& hooks = bench::hooks();
    hooks.counting = false; // the open is timed without counting
    setmemfuns(bench::countalloc, bench::countfree);
    preadsrc src(argv[1]);
    std::vector<unsigned char> warm(1 << 20);
    for (uint64_t o = 0; src.read(o, warm.data(), uint32_t(warm.size())); o += warm.size())
        ; // the source in the page cache, for both sides
    double open = 1e30;
    clk::time_point t;
    for (int rep = 0; rep < 3; ++rep) {
        t = clk::now();
        editableimg* img = create_editableiso(&src, mode);
        open = std::min(open, seconds(t));
        if (!img)
            return fprintf(stderr, "load_bench: source refused\n"), 1;
        img->release();
    }
    hooks.counting = true;
    editableimg* img = create_editableiso(&src, mode);
    hooks.counting = false;
    if (!img)
        return fprintf(stderr, "load_bench: source refused\n"), 1;
    printf("%s mode: open %.3f s (%.3f us per record); hook memory %.1f bytes and %.3f allocations per "
           "record\n",
           extended ? "extended" : "default", open, open * 1e6 / records, double(hooks.bytes) / records, double(hooks.live) / records);
    const uint32_t L = img->lbsize(), n = img->lbcnt();
    for (uint32_t step : {1u, 256u, 512u}) {
        const bench::pagebuf buf(size_t(step) * L);
        double raw = 1e30, served = 1e30;
        for (int rep = 0; rep < 3; ++rep) {
            t = clk::now();
            for (uint32_t lb = 0; lb < n; lb += step)
                src.read(uint64_t(lb) * L, buf.data(), (n - lb < step ? n - lb : step) * L);
            raw = std::min(raw, seconds(t));
            t = clk::now();
            for (uint32_t lb = 0; lb < n; lb += step)
                if (!img->getlbs(lb, n - lb < step ? n - lb : step, buf.data()))
                    return fprintf(stderr, "load_bench: read failed\n"), 1;
            served = std::min(served, seconds(t));
        }
        printf("stream in runs of %3u blocks: source %.4f s, served %.4f s, ratio %.2f\n", step,
               raw, served, served / raw);
    }
    std::vector<uint32_t> at(200000);
    std::mt19937 rnd(14);
    for (uint32_t& b : at)
        b = uint32_t(rnd() % n);
    const bench::pagebuf one(L);
    double raw = 1e30, served = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        t = clk::now();
        for (uint32_t b : at)
            src.read(uint64_t(b) * L, one.data(), L);
        raw = std::min(raw, seconds(t));
        t = clk::now();
        for (uint32_t b : at)
            img->getlbs(b, 1, one.data());
        served = std::min(served, seconds(t));
    }
    printf("single blocks at random: source %.4f s, served %.4f s, ratio %.2f\n", raw, served,
           served / raw);
    img->release();
    return 0;
}
