// Many images over one source: N images that share one loaded tree, each
// with one file of its own added by name into DIR, against images opened
// each on its own. Prints, measured in the same run: the hook memory of
// the first image and of the N further ones in all and each, against one
// image opened on its own (and N of them, that one's figure times N); the
// time from opening to the first block served, per further image, against
// an image opened on its own; single blocks read from the N images in
// turn against the same reads from one image; and checks that a sample of
// the further images serves exactly what an image opened on its own with
// the same addition serves.
//   shared_bench SOURCE.iso N DIR   (DIR a path of names, "" for the root)
#include "benchutil.h"
#include "editableiso.h"
#include "openex.h"

#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

using bench::clk;
using bench::seconds;
using dravik::editableimg;
using dravik::editableimgex;
using bench::preadsrc;
using dravik::editableimgsh;

namespace {

// The file each image adds: a small configuration of its own.
class cfgsrc final : public dravik::datasrc {
public:
    explicit cfgsrc(uint32_t k) : text("machine " + std::to_string(k) + "\n") {}
    int64_t size() override { return int64_t(text.size()); }
    bool read(uint64_t off, void* buf, uint32_t len) override
    {
        if (off > text.size() || text.size() - off < len)
            return false;
        memcpy(buf, text.data() + off, len);
        return true;
    }

private:
    std::string text;
};

const char* dirname = "";

// Adds image k's file into DIR of img; false when refused.
bool addone(editableimgex* img, cfgsrc* c, uint32_t k)
{
    std::string last;
    editableimgex::exdir* d = img->exroot();
    if (*dirname)
        d = dravik::walkto(d, std::string(dirname) + "/", &last);
    return d && d->addfilename(("machine-" + std::to_string(k) + ".cfg").c_str(),
                               "2026-12-23T12:00:00Z", c, nullptr);
}

// The block a client reads first: the primary volume descriptor.
bool firstblock(editableimg* img, unsigned char* buf)
{
    return img->getlbs(16, 1, buf) == 1;
}

// A digest of every block img serves (FNV-1a over 64-bit words).
uint64_t digest(editableimg* img)
{
    const uint32_t n = img->lbcnt(), step = 64;
    std::vector<unsigned char> buf(size_t(step) * 2048);
    uint64_t h = 1469598103934665603ull;
    for (uint32_t lb = 0; lb < n; lb += step) {
        const uint32_t k = n - lb < step ? n - lb : step;
        if (!img->getlbs(lb, k, buf.data()))
            return 0;
        for (size_t i = 0; i < size_t(k) * 2048; ++i)
            h = (h ^ buf[i]) * 1099511628211ull;
    }
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return fprintf(stderr, "usage: shared_bench SOURCE.iso N DIR\n"), 2;
    const uint32_t N = uint32_t(atoi(argv[2]));
    dirname = argv[3];
    bench::counts& hooks = bench::hooks();
    setmemfuns(bench::countalloc, bench::countfree);
    preadsrc src(argv[1]);
    std::vector<unsigned char> blk(2048);
    std::vector<cfgsrc> cfgs;
    cfgs.reserve(N + 1);
    for (uint32_t k = 0; k <= N; ++k)
        cfgs.emplace_back(k);
    const uint32_t ex = 2048 | EDITABLEISO_EXTENDED, sh = ex | EDITABLEISO_SHARED;

    // An image on its own: open, one addition, the first block.
    double alone = 1e30;
    long long alonebytes = 0;
    for (int rep = 0; rep < 5; ++rep) {
        const long long before = hooks.bytes;
        const clk::time_point t = clk::now();
        editableimgex* img = static_cast<editableimgex*>(create_editableiso(&src, ex));
        if (!img || !addone(img, &cfgs[0], 0) || !firstblock(img, blk.data()))
            return fprintf(stderr, "shared_bench: an image on its own failed\n"), 1;
        alone = std::min(alone, seconds(t));
        alonebytes = hooks.bytes - before;
        img->release();
    }

    // The family: a first image, then N further ones, each with its file.
    long long before = hooks.bytes;
    editableimgsh* first = static_cast<editableimgsh*>(create_editableiso(&src, sh));
    if (!first)
        return fprintf(stderr, "shared_bench: the shared open failed\n"), 1;
    const long long firstbytes = hooks.bytes - before;
    std::vector<editableimgsh*> imgs(N);
    before = hooks.bytes;
    double further = 0, slowest = 0;
    for (uint32_t k = 0; k < N; ++k) {
        const clk::time_point t = clk::now();
        imgs[k] = first->openfurther();
        if (!imgs[k] || !addone(imgs[k], &cfgs[k + 1], k + 1) || !firstblock(imgs[k], blk.data()))
            return fprintf(stderr, "shared_bench: further image %u failed\n", k), 1;
        const double s = seconds(t);
        further += s;
        slowest = std::max(slowest, s);
    }
    const double furtherbytes = double(hooks.bytes - before);
    const double alonemb = double(alonebytes) / 1e6, firstmb = double(firstbytes) / 1e6;
    printf("source %s, %u images with one file each added %s%s\n", argv[1], N,
           *dirname ? "in " : "in the root", dirname);
    printf("hook memory: an image on its own %.2f MB (%u of them: %.1f MB); shared: the first "
           "%.2f MB, the %u further %.2f MB in all, %.1f KiB each; all %u: %.1f MB, ratio %.4f "
           "against %u on their own\n",
           alonemb, N + 1, alonemb * (N + 1.0), firstmb, N, furtherbytes / 1e6,
           furtherbytes / 1024.0 / N, N + 1, firstmb + furtherbytes / 1e6,
           (firstmb + furtherbytes / 1e6) / (alonemb * (N + 1.0)), N + 1);
    printf("open to first block: on its own %.3f ms; further image %.4f ms on average (slowest "
           "%.4f ms), ratio %.5f\n",
           alone * 1e3, further / N * 1e3, slowest * 1e3, further / N / alone);

    // Single blocks read from each image in turn, against one image.
    const uint32_t n = first->lbcnt(), reads = 200000;
    clk::time_point t = clk::now();
    for (uint32_t i = 0; i < reads; ++i)
        imgs[0]->getlbs((i * 7919u) % n, 1, blk.data());
    const double one = seconds(t);
    t = clk::now();
    for (uint32_t i = 0; i < reads; ++i)
        imgs[i % N]->getlbs((i * 7919u) % n, 1, blk.data());
    const double turns = seconds(t);
    printf("%u single-block reads: from one image %.4f s, from the %u in turn %.4f s, ratio "
           "%.2f\n",
           reads, one, N, turns, turns / one);

    // A sample of further images against images opened on their own.
    unsigned bad = 0, checked = 0;
    for (uint32_t k : {0u, N / 2, N - 1}) {
        editableimgex* own = static_cast<editableimgex*>(create_editableiso(&src, ex));
        if (!own || !addone(own, &cfgs[k + 1], k + 1))
            return fprintf(stderr, "shared_bench: an image on its own failed\n"), 1;
        bad += digest(own) != digest(imgs[k]);
        ++checked;
        own->release();
    }
    printf("served bytes: %u of %u sampled further images equal to images opened on their own\n",
           checked - bad, checked);
    for (uint32_t k = 0; k < N; k += 2)
        imgs[k]->release(); // in no particular order
    first->release();
    for (uint32_t k = 1; k < N; k += 2)
        imgs[k]->release();
    printf("after every release: %lld bytes in %lld blocks kept\n", hooks.bytes, hooks.live);
    return bad || hooks.live ? 1 : 0;
}
