"""Compares standard input with a file as both stream, never holding more
than a few MiB, and prints the number of bytes; exits non-zero with the
offset where they differ.

    same.py FILE < STREAM
"""
import sys


def readfull(f, n):
    out = b''
    while len(out) < n:
        more = f.read(n - len(out))
        if not more:
            break
        out += more
    return out


def main():
    step = 1 << 22
    n = 0
    with open(sys.argv[1], 'rb') as a:
        b = sys.stdin.buffer
        while True:
            x = readfull(a, step)
            y = readfull(b, step)
            if x != y:
                sys.exit('differ in the %d bytes from %d' % (step, n))
            if not x:
                break
            n += len(x)
    print(n)


main()
