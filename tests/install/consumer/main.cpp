// A host built against an installed editableiso: opens the image named on
// the command line and prints its size in blocks, or "refused".
#include <editableiso.h>

#include <stdio.h>
#include <stdlib.h>

namespace {

void* EDITABLEISO_CALL hostalloc(uint32_t n) { return malloc(n); }
void EDITABLEISO_CALL hostfree(void* p) { free(p); }

class filereader final : public dravik::datasrc {
public:
    explicit filereader(FILE* file) : f(file) {}
    int64_t size() override
    {
        return fseek(f, 0, SEEK_END) == 0 ? int64_t(ftell(f)) : INT64_MAX;
    }
    bool read(uint64_t offset, void* buf, uint32_t len) override
    {
        return fseek(f, long(offset), SEEK_SET) == 0 && fread(buf, 1, len, f) == len;
    }

private:
    FILE* f;
};

} // namespace

int main(int argc, char** argv)
{
    FILE* f = argc == 2 ? fopen(argv[1], "rb") : nullptr;
    if (!f)
        return 2;
    setmemfuns(hostalloc, hostfree);
    filereader src(f);
    dravik::editableimg* img = create_editableiso(&src, 2048);
    if (!img) {
        puts("refused");
        return 1;
    }
    printf("%u blocks\n", img->lbcnt());
    img->release();
    fclose(f);
    return 0;
}
