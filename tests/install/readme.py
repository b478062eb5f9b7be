#!/usr/bin/python3
"""Every C++ example of the README builds in a host with the strictest
warnings as errors: g++ and clang++ for the Linux ones, mingw's g++ for the
Windows one (it includes <windows.h>). An example without #include is a
fragment: it is built as the body of a function, the readers it names
declared before it.

    readme.py README.md INCLUDE_DIR... TMPDIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

README, INCLUDES, TMP = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
FLAGS = ["-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion",
         "-Wnon-virtual-dtor", "-Wdelete-non-virtual-dtor", "-Woverloaded-virtual",
         "-Wold-style-cast", "-Wcast-qual", "-Wsuggest-override", "-Werror"]

# What a fragment uses of the host: the header, tools/openex.h, and readers by
# the names the README gives them.
PRELUDE = """#include "editableiso.h"
#include "openex.h"
class reader final : public dravik::datasrc {
public:
    int64_t size() override { return 0; }
    bool read(uint64_t, void*, uint32_t) override { return false; }
};
extern reader source, kickstart, newconfig, newgrubcfg, itsconfig;
"""


def main():
    text = open(README, encoding="utf-8").read()
    blocks = [(m.group(1), text[:m.start()].count("\n") + 1)
              for m in re.finditer(r"^```(?:c\+\+|cpp)\n(.*?)^```", text, re.S | re.M)]
    w = tempfile.mkdtemp(dir=TMP)
    fails = []
    if not blocks:
        fails.append("no C++ example in the README")
    for k, (code, line) in enumerate(blocks):
        if "#include" not in code:
            code = PRELUDE + "void example%d()\n{\n%s}\n" % (k, code)
        path = os.path.join(w, "example%d.cpp" % k)
        with open(path, "w", encoding="utf-8") as f:
            f.write(code)
        compilers = ["i686-w64-mingw32-g++"] if "<windows.h>" in code else ["g++", "clang++"]
        for cc in compilers:
            what = "README example at line %d with %s" % (line, cc)
            if not shutil.which(cc):
                print("skip " + what + ": no " + cc)
                continue
            r = subprocess.run([cc] + FLAGS + ["-I" + i for i in INCLUDES] + [path], stderr=subprocess.PIPE)
            if r.returncode == 0:
                print("ok   " + what)
            else:
                print("FAIL " + what + ":\n" + r.stderr.decode())
                fails.append(what)
    shutil.rmtree(w)
    sys.exit(1 if fails else 0)


main()
