#!/usr/bin/env python3
"""Boots an image in qemu (TCG, no display) until its screen shows
memtest86+ running or a time limit passes, then kills qemu by its own
process id. memtest86+ writes to the screen only, never to the serial
console: under SeaBIOS its VGA text buffer must hold its title ("Memtest86+
v6.10"; its MBR's "Loading Memtest86+" is not enough), under
OVMF the frame buffer must show its screen (mostly its blue background,
some of its grey bars), read through qemu's QMP socket (pmemsave, screendump).
  screen.py FIRMWARE MEDIA IMAGE LOG [SECONDS]
FIRMWARE: bios or ovmf; MEDIA: cd or disk. The serial console goes to LOG,
and under SeaBIOS the last text of the screen after it.
Exit 0 when memtest86+ runs, 1 when it does not, 77 when qemu or the
firmware is missing."""
import os
import re
import shutil
import json
import socket
import subprocess
import sys
import tempfile
import time

OVMF = "/usr/share/ovmf/OVMF.fd"


def command(mon, name, **arguments):
    """Runs a QMP command; True when it returns, False on an error."""
    mon.sendall((json.dumps({"execute": name, "arguments": arguments}) + "\n").encode())
    while True:
        answer = json.loads(readline(mon))
        if "return" in answer or "error" in answer:
            return "return" in answer


def readline(mon):
    """One line from the QMP socket (events included)."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = mon.recv(1)
        if not chunk:
            raise OSError("qemu closed its QMP socket")
        line += chunk
    return line


def textmode(path):
    """The characters of a dump of the VGA text buffer."""
    with open(path, "rb") as f:
        data = f.read()
    return bytes(data[0::2]).decode("latin-1")


def memtestscreen(path):
    """True when a PPM screen dump shows memtest86+'s screen."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    if fields[0] != b"P6":
        return False
    w, h = int(fields[1]), int(fields[2])
    px = data[at:at + w * h * 3]
    blue = grey = 0
    for i in range(0, len(px) - 2, 3 * 7):
        r, g, b = px[i], px[i + 1], px[i + 2]
        blue += r < 64 and g < 64 and b > 128
        grey += 150 < r < 200 and 150 < g < 200 and 150 < b < 200
    samples = len(px) // (3 * 7)
    return blue > samples // 2 and grey > samples // 30


def main():
    fw, media, image, log = sys.argv[1:5]
    limit = float(sys.argv[5]) if len(sys.argv) > 5 else 60
    if not shutil.which("qemu-system-x86_64"):
        print("qemu-system-x86_64 is needed")
        return 77
    firmware = []
    if fw == "ovmf":
        if not os.path.exists(OVMF):
            print(OVMF + " is needed (package ovmf)")
            return 77
        firmware = ["-bios", OVMF]
    drive = "file=%s,format=raw,%s" % (
        image, "media=cdrom,readonly=on" if media == "cd" else "media=disk,snapshot=on")
    work = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(log)))
    sock = os.path.join(work, "monitor")
    qemu = subprocess.Popen(
        ["qemu-system-x86_64", "-accel", "tcg", "-m", "512", "-display", "none",
         "-qmp", "unix:%s,server,nowait" % sock, "-no-reboot", "-serial", "file:" + log,
         "-net", "none"] + firmware + ["-drive", drive],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found, text = False, ""
    try:
        mon = None
        end = time.time() + limit
        while time.time() < end and qemu.poll() is None:
            time.sleep(1)
            if mon is None:
                try:
                    mon = socket.socket(socket.AF_UNIX)
                    mon.settimeout(10)
                    mon.connect(sock)
                    readline(mon)  # the greeting
                    command(mon, "qmp_capabilities")
                except OSError:
                    mon = None
                    continue
            dump = os.path.join(work, "screen")
            if fw == "bios":
                text = textmode(dump) if command(
                    mon, "pmemsave", val=0xB8000, size=4000, filename=dump) else ""
                found = re.search(r"Memtest86\+ v\d", text) is not None
            else:
                found = command(mon, "screendump", filename=dump) and memtestscreen(dump)
            if found:
                break
            # OVMF found nothing to boot and started its shell.
            with open(log, "rb") as f:
                if b"Shell>" in f.read():
                    break
        # SeaBIOS writes to the screen alone: its last text goes to the log.
        if fw == "bios" and text:
            with open(log, "a") as f:
                f.write("screen: " + " ".join(text.split()) + "\n")
    finally:
        qemu.kill()
        qemu.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
