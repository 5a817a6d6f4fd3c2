#!/usr/bin/env python3
"""Writes a crash-log-shaped text of SIZE MiB to PATH: frames, registers, a
memory map, now and then "&", "=", "+" and text outside ASCII.
Usage: make-crash-log.py PATH SIZE_MIB"""
import sys

path, mib = sys.argv[1], float(sys.argv[2])
size = int(mib * 1024 * 1024)
block = []
for line in range(64):
    block.append("%d   com.tolva.Tolva            0x%08x -[TLCallController hangUp:] + %d (TLCallController.m:%d)\n"
                 % (line, 0x4a3c8 + line * 0x40, line * 4, 400 + line))
    if line % 8 == 0:
        block.append("Exception:  EXC_BAD_ACCESS (0x0001) && codes=KERN_PROTECTION_FAILURE+0x0002\n")
    if line % 16 == 3:
        block.append("Description: J\u00f6rg's call to caf\u00e9 \u00abZ\u00fcrich\u00bb failed \u2014 retry=3&mode=a+b\n")
    if line % 16 == 9:
        block.append("    0x90000000 -     0x901fffff  libSystem.B.dylib  /usr/lib/libSystem.B.dylib\n")
data = "".join(block).encode("utf-8")
with open(path, "wb") as out:
    written = 0
    while written + len(data) <= size:
        out.write(data)
        written += len(data)
    # Cut at a line break so that the text stays valid UTF-8.
    rest = data[: size - written]
    rest = rest[: rest.rfind(b"\n") + 1] if b"\n" in rest else b""
    out.write(rest)
    out.write(b"x" * (size - written - len(rest) - 1) + b"\n" if size - written - len(rest) > 0 else b"")
