// Reads of sealed images from many threads at once against pread of the
// source from as many threads, both sides reading into page-aligned
// buffers of the same request sizes, in one run:
//   parallel_bench SOURCE.iso [MACHINES]
// For 1, 8 and 32 threads: each thread streaming the whole image in
// 256 KiB requests, and each making 64 KiB requests at random block
// offsets; for one image (a file added to the root, sealed) and for
// MACHINES (default 100) images of one source (a family, each with a file
// of its own, sealed; each request to a machine at random). The unsealed
// image read under one lock, as a host had to before, is printed too.
#include "benchutil.h"
#include "editableiso.h"
#include "openex.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimgix;

namespace {

const uint32_t stream = 128, random64 = 32; // blocks of 2048 bytes a request
const int randomreqs = 2000;                // random requests per thread
const int rounds = 5;                       // of each ratio, in turn with its baseline

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double low(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
double high(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// Bytes of a file added to each machine.
class cfgsrc final : public dravik::datasrc {
public:
    explicit cfgsrc(int n) : seed(n) {}
    int64_t size() override { return 1000 + seed; }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        for (uint32_t i = 0; i < len; ++i)
            static_cast<unsigned char*>(buf)[i] = static_cast<unsigned char>(off + i + seed);
        return true;
    }

private:
    int seed;
};

// One request of count blocks at lb of machine m (m ignored by pread).
typedef std::function<bool(size_t m, uint32_t lb, uint32_t count, unsigned char* buf)> reader;

// threads threads reading with r: streaming the whole image of n blocks
// each, or randomreqs requests of random64 blocks at random; the
// aggregate bytes per second, best of two runs.
double rate(int threads, bool whole, uint32_t n, size_t machines, const reader& r)
{
    double best = 0;
    for (int rep = 0; rep < 2; ++rep) {
        std::atomic<int> failed(0);
        std::atomic<bool> go(false);
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; ++t)
            ts.emplace_back([&, t] {
                const uint32_t step = whole ? stream : random64;
                const bench::pagebuf buf(size_t(step) * 2048);
                std::minstd_rand rnd(uint32_t(t) * 7919u + uint32_t(rep) + 1);
                while (!go.load())
                    ;
                if (whole) {
                    const size_t m = size_t(rnd() % machines);
                    for (uint32_t lb = 0; lb < n; lb += step)
                        failed += !r(m, lb, std::min(step, n - lb), buf.data());
                } else {
                    for (int i = 0; i < randomreqs; ++i)
                        failed += !r(size_t(rnd() % machines), uint32_t(rnd() % (n - step)), step,
                                     buf.data());
                }
            });
        const clk::time_point t0 = clk::now();
        go = true;
        for (std::thread& t : ts)
            t.join();
        const double s = seconds(t0);
        if (failed.load() != 0) {
            fprintf(stderr, "parallel_bench: %d reads failed\n", failed.load());
            exit(1);
        }
        const double bytes = double(threads) * (whole ? double(n) * 2048 : double(randomreqs) * random64 * 2048);
        best = std::max(best, bytes / s);
    }
    return best;
}

editableimgix* opened(dravik::refusalsrc* src, uint32_t flags)
{
    return static_cast<editableimgix*>(
        create_editableiso(src, 2048 | EDITABLEISO_EXTENDED | EDITABLEISO_INSPECT | flags));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fprintf(stderr, "usage: parallel_bench SOURCE.iso [MACHINES]\n"), 2;
    const size_t machines = argc > 2 ? size_t(atoi(argv[2])) : 100;
    setmemfuns(bench::hostalloc, bench::hostfree);
    bench::preadsrc raw(argv[1]);
    dravik::refusalsrc src(&raw);
    std::vector<cfgsrc> cfgs;
    cfgs.reserve(machines + 1);
    for (size_t k = 0; k <= machines; ++k)
        cfgs.emplace_back(int(k));
    // One image, sealed, and the same edit unsealed.
    editableimgix* one = opened(&src, 0);
    editableimgix* open = opened(&src, 0);
    if (!one || !open)
        return fprintf(stderr, "parallel_bench: source refused\n"), 1;
    for (editableimgix* i : {one, open})
        if (!i->exroot()->addfilename("ks.cfg", "2026-12-23T12:00:00Z", &cfgs[0], nullptr))
            return fprintf(stderr, "parallel_bench: edit refused\n"), 1;
    if (one->seal() != 1)
        return fprintf(stderr, "parallel_bench: seal refused\n"), 1;
    // The machines of one family.
    std::vector<editableimgix*> fam{opened(&src, EDITABLEISO_SHARED)};
    for (size_t k = 1; fam[0] && k < machines; ++k)
        fam.push_back(static_cast<editableimgix*>(fam[0]->openfurther()));
    for (size_t k = 0; k < fam.size(); ++k)
        if (!fam[k] || !fam[k]->exroot()->addfilename("ks.cfg", "2026-12-23T12:00:00Z", &cfgs[k + 1], nullptr) ||
            fam[k]->seal() != 1)
            return fprintf(stderr, "parallel_bench: machine %zu refused\n", k), 1;
    const uint32_t n = one->lbcnt(), nsrc = uint32_t(raw.size() / 2048);
    std::mutex lock;
    const reader preadr = [&](size_t, uint32_t lb, uint32_t count, unsigned char* buf) {
        return raw.read(uint64_t(lb) * 2048, buf, count * 2048);
    };
    const reader sealedr = [&](size_t, uint32_t lb, uint32_t count, unsigned char* buf) {
        return one->getlbs(lb, count, buf) == 1;
    };
    const reader lockedr = [&](size_t, uint32_t lb, uint32_t count, unsigned char* buf) {
        const std::lock_guard<std::mutex> g(lock);
        return open->getlbs(lb, count, buf) == 1;
    };
    const reader familyr = [&](size_t m, uint32_t lb, uint32_t count, unsigned char* buf) {
        return fam[m]->getlbs(lb, count, buf) == 1;
    };
    printf("image of %u blocks (%.0f MiB); %zu machines; GB/s aggregate, ratio against pread threads of "
           "the source in the same run\n",
           n, n * 2048.0 / 1048576, fam.size());
    printf("each ratio the median of %d rounds, each round timing pread and then the sealed image "
           "and the machines (the range of the rounds' ratios in brackets)\n",
           rounds);
    for (bool whole : {true, false})
        for (int threads : {1, 8, 32}) {
            std::vector<double> ps, ss, fs, sr, fr;
            for (int r = 0; r < rounds; ++r) {
                ps.push_back(rate(threads, whole, nsrc, 1, preadr));
                ss.push_back(rate(threads, whole, n, 1, sealedr));
                fs.push_back(rate(threads, whole, n, fam.size(), familyr));
                sr.push_back(ss.back() / ps.back());
                fr.push_back(fs.back() / ps.back());
            }
            const double l = rate(threads, whole, n, 1, lockedr);
            const double p = median(ps);
            printf("%-22s %2d threads: pread %6.2f; sealed %6.2f (%.2f x [%.2f-%.2f]); %zu machines "
                   "%6.2f (%.2f x [%.2f-%.2f]); unsealed under one lock %6.2f (%.2f x)\n",
                   whole ? "whole image, 256 KiB" : "random 64 KiB", threads, p / 1e9,
                   median(ss) / 1e9, median(sr), low(sr), high(sr), fam.size(), median(fs) / 1e9,
                   median(fr), low(fr), high(fr), l / 1e9, l / p);
        }
    for (editableimgix* i : fam)
        i->release();
    one->release();
    open->release();
    return 0;
}
