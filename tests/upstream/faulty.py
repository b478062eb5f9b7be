"""An upstream that serves the files of a directory with byte ranges,
entity tags and If-Match, as a web server does, and fails on demand:

    faulty.py PORT ROOT [--die-after BYTES] [--stall SECONDS]

--die-after ends the process in the middle of a response once it has sent
BYTES bytes of bodies in all (an upstream killed mid-stream); --stall stops
sending for SECONDS inside every body (a slow upstream). The ETag follows
the file's modification time and size, so a file replaced gets a new one.
"""
import argparse
import email.utils
import http.server
import os
import re
import time

args = argparse.ArgumentParser()
args.add_argument("port", type=int)
args.add_argument("root")
args.add_argument("--die-after", type=int, default=-1)
args.add_argument("--stall", type=float, default=0)
opt = args.parse_args()
sent = 0


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, body):
        path = os.path.join(opt.root, os.path.basename(self.path))
        try:
            st = os.stat(path)
        except OSError:
            self.send_error(404)
            return
        etag = '"%x-%x"' % (st.st_mtime_ns, st.st_size)
        match = self.headers.get("If-Match")
        if match is not None and match != etag:
            self.send_response(412)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, last = 0, st.st_size - 1
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        self.send_response(206 if m else 200)
        if m:
            first = int(m.group(1))
            last = min(int(m.group(2)) if m.group(2) else last, st.st_size - 1)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, st.st_size))
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if body:
            self.body(path, first, last - first + 1)

    def body(self, path, at, n):
        global sent
        with open(path, "rb") as f:
            f.seek(at)
            stalled = False
            while n > 0:
                piece = f.read(min(n, 65536))
                if opt.die_after >= 0 and sent + len(piece) > opt.die_after:
                    self.wfile.write(piece[: max(opt.die_after - sent, 0)])
                    self.wfile.flush()
                    os._exit(1)
                self.wfile.write(piece)
                sent += len(piece)
                n -= len(piece)
                if opt.stall and not stalled:
                    self.wfile.flush()
                    time.sleep(opt.stall)
                    stalled = True


http.server.ThreadingHTTPServer.allow_reuse_address = True
http.server.ThreadingHTTPServer(("127.0.0.1", opt.port), handler).serve_forever()
