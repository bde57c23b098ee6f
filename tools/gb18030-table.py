#!/usr/bin/env python3
"""Writes the GB18030 tables of the program's own converter from glibc's iconv.

    python3 tools/gb18030-table.py src/platform/codepage_gb18030_table.inc

The program has always converted with glibc's GB18030, and its texts must
come out byte for byte the same on every system, so the tables are taken from
that converter once and kept as data. Run on Linux with glibc; the header of
the output names the glibc it came from. Every code of the code page and every
Unicode scalar value is asked for, so a run takes about half a minute.

What is written:
  kTwoByte         the code point of each two-byte code, lead 0x81-0xFE by
                   trail 0x40-0x7E, 0x80-0xFE (0: no character)
  kFourByte        the four-byte codes as ranges of consecutive code points,
                   by linear index (b0-0x81)*12600 + (b1-0x30)*1260 +
                   (b2-0x81)*10 + (b3-0x30); codes in no range are no character
Read backwards, the two tables give the code of each code point, a two-byte
code winning where a four-byte one decodes to the same character (glibc reads
0x95329031 as U+20087, but writes U+20087 as 0xFE51). The script checks that
the tables read both ways give exactly iconv's answer for every code and code
point, and stops when they cannot, before the file is touched.
"""

import ctypes
import platform
import sys

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
libc.gnu_get_libc_version.restype = ctypes.c_char_p

FAILED = ctypes.c_size_t(-1).value


class Converter:
    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to, frm)
        if self.cd in (None, FAILED):
            sys.exit(f"iconv cannot convert {frm.decode()} to {to.decode()}")
        self.inbuf = ctypes.create_string_buffer(16)
        self.outbuf = ctypes.create_string_buffer(64)
        self.src = ctypes.c_void_p()
        self.src_left = ctypes.c_size_t()
        self.dst = ctypes.c_void_p()
        self.dst_left = ctypes.c_size_t()

    def __call__(self, data):
        """The converted bytes, or None when iconv refuses any of the input."""
        libc.iconv(self.cd, None, None, None, None)
        ctypes.memmove(self.inbuf, data, len(data))
        self.src.value = ctypes.addressof(self.inbuf)
        self.src_left.value = len(data)
        self.dst.value = ctypes.addressof(self.outbuf)
        self.dst_left.value = len(self.outbuf)
        rc = libc.iconv(self.cd, ctypes.byref(self.src), ctypes.byref(self.src_left), ctypes.byref(self.dst),
                        ctypes.byref(self.dst_left))
        if rc == FAILED or self.src_left.value:
            return None
        # Flush any shift state; GB18030 has none, but a converter that held
        # something back would make the answer incomplete.
        if libc.iconv(self.cd, None, None, ctypes.byref(self.dst), ctypes.byref(self.dst_left)) == FAILED:
            return None
        return self.outbuf.raw[:len(self.outbuf) - self.dst_left.value]


TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
LEADS = range(0x81, 0xFF)


def four_byte_code(linear):
    b3 = 0x30 + linear % 10
    linear //= 10
    b2 = 0x81 + linear % 126
    linear //= 126
    b1 = 0x30 + linear % 10
    b0 = 0x81 + linear // 10
    return bytes((b0, b1, b2, b3))


FOUR_BYTE_COUNT = 126 * 10 * 126 * 10


def decode_one(dec, code):
    out = dec(code)
    if out is None:
        return 0
    if len(out) != 4:
        sys.exit(f"{code.hex()} decodes to more than one character: {out.hex()}")
    cp = int.from_bytes(out, "little")
    if cp == 0:
        sys.exit(f"{code.hex()} decodes to U+0000")
    return cp


def main():
    enc = Converter(b"GB18030", b"UTF-32LE")
    dec = Converter(b"UTF-32LE", b"GB18030")

    for b in range(0x100):
        out = dec(bytes((b,)))
        want = bytes((b, 0, 0, 0)) if b < 0x80 else None
        if out != want:
            sys.exit(f"the single byte {b:02x} decodes to {out!r}, not as ASCII or refused")

    two_byte = [decode_one(dec, bytes((lead, trail))) for lead in LEADS for trail in TRAILS]

    ranges = []  # [linear start, code point start, count]
    for linear in range(FOUR_BYTE_COUNT):
        cp = decode_one(dec, four_byte_code(linear))
        if not cp:
            continue
        last = ranges[-1] if ranges else None
        if last and last[0] + last[2] == linear and last[1] + last[2] == cp:
            last[2] += 1
        else:
            ranges.append([linear, cp, 1])

    # The tables read backwards; two-byte codes win over four-byte ones.
    derived = {}
    for linear, cp, count in ranges:
        for k in range(count):
            derived[cp + k] = int.from_bytes(four_byte_code(linear + k), "big")
    for index, cp in enumerate(two_byte):
        if cp:
            derived[cp] = (LEADS[index // len(TRAILS)] << 8) | TRAILS[index % len(TRAILS)]

    for cp in range(0x80, 0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        out = enc(cp.to_bytes(4, "little"))
        if out is not None and len(out) not in (2, 4):
            sys.exit(f"U+{cp:04X} encodes to {out.hex()}, neither two nor four bytes")
        code = int.from_bytes(out, "big") if out is not None else 0
        if derived.get(cp, 0) != code:
            sys.exit(f"U+{cp:04X} encodes to {code:X}, but the tables read backwards give {derived.get(cp, 0):X}")
    for cp in range(0x80):
        if enc(cp.to_bytes(4, "little")) != bytes((cp,)):
            sys.exit(f"U+{cp:04X} does not encode as ASCII")

    with open(sys.argv[1], "w", encoding="ascii") as out:
        write(out, two_byte, ranges)


def write(out, two_byte, ranges):
    version = libc.gnu_get_libc_version().decode()
    out.write("// GB18030 as glibc's iconv converts it, written by tools/gb18030-table.py\n")
    out.write(f"// from glibc {version} on {platform.machine()}; do not edit by hand.\n")
    out.write("// clang-format off\n\n")
    out.write(f"constexpr std::uint32_t kTwoByte[{len(two_byte)}] = {{\n")
    for row in range(0, len(two_byte), 12):
        out.write(",".join(f"0x{cp:X}" for cp in two_byte[row:row + 12]) + ",\n")
    out.write("};\n\n")
    out.write(f"constexpr FourByteRange kFourByte[{len(ranges)}] = {{\n")
    for linear, cp, count in ranges:
        out.write(f"{{{linear},0x{cp:X},{count}}},\n")
    out.write("};\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUTPUT.inc")
    main()
