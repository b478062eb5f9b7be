// Opens a source image, adds count directories to its root, so that the
// root grows and every block after it (the boot loader included) moves, and
// writes the edited image.
//   grow SOURCE.iso EDITED.iso COUNT
#include "editableiso.h"
#include "filesrc.h"
#include "hostutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return fprintf(stderr, "usage: grow SOURCE.iso EDITED.iso COUNT\n"), 2;
    hosttest::usemalloc();
    dravik::filesrc src(argv[1]);
    dravik::editableimg* img = create_editableiso(&src, 2048);
    if (!img)
        return fprintf(stderr, "grow: source refused\n"), 1;
    for (int i = 0; i < atoi(argv[3]); ++i)
        if (!img->root()->adddir(("DIR" + std::to_string(i)).c_str(), "2026-12-22T00:00:00Z"))
            return fprintf(stderr, "grow: adddir refused\n"), 1;
    if (!hosttest::serve(img, argv[2]))
        return fprintf(stderr, "grow: cannot write\n"), 1;
    img->release();
    return 0;
}
