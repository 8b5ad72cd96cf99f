#!/usr/bin/env python3
"""Writes the small ZIP archives that the unpacking and share-client tests use.

Usage: make_zip_fixtures.py OUTDIR

Most archives come from the standard zipfile module; the ones it cannot make
(a name in code page 437, an encrypted entry, a central directory in another
order than the data) are put together byte by byte below.
"""

import os
import struct
import sys
import zipfile
import zlib

STAMP = (1980, 1, 1, 0, 0, 0)


def write(path, entries, compression=zipfile.ZIP_STORED):
    """entries: (name, bytes) or (ZipInfo, bytes)."""
    with zipfile.ZipFile(path, "w", compression) as archive:
        for name, data in entries:
            info = name if isinstance(name, zipfile.ZipInfo) else zipfile.ZipInfo(name, STAMP)
            info.compress_type = compression
            archive.writestr(info, data)


def raw_zip(path, entries, directory_order=None, local=None, offsets=None, method=0):
    """Entries with full control over the name bytes and flags, all with one
    compression method (stored by default; the stored bytes are the
    compressed data).
    entries: (name bytes, flags, stored bytes, crc of the plain data, plain size).
    local: {index: (stored bytes, crc, size)} that the local header and its data
    hold instead of what the central directory says.
    offsets: {index: other index} for a record that points at another entry's
    local header."""
    local = local or {}
    offsets = offsets or {}
    data = bytearray()
    at = []
    records = []
    for index, (name, flags, stored, crc, size) in enumerate(entries):
        at.append(len(data))
        body, body_crc, body_size = local.get(index, (stored, crc, size))
        data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21,
                            body_crc, len(body), body_size, len(name), 0)
        data += name + body
    for index, (name, flags, stored, crc, size) in enumerate(entries):
        offset = at[offsets.get(index, index)]
        records.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0,
                                   0x21, crc, len(stored), size, len(name), 0, 0, 0, 0, 0,
                                   offset) + name)
    order = directory_order or range(len(records))
    directory = b"".join(records[i] for i in order)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records),
                      len(directory), len(data), 0)
    with open(path, "wb") as file:
        file.write(bytes(data) + directory + end)


def stored_sizes_after(path, entries):
    """Stored entries whose CRC and sizes follow their data (flag bit 3, a data
    descriptor), as a writer that streams makes them.
    entries: (name bytes, data)."""
    data = bytearray()
    records = []
    for name, body in entries:
        offset = len(data)
        crc = zlib.crc32(body)
        data += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0008, 0, 0, 0x21, 0, 0, 0,
                            len(name), 0)
        data += name + body + struct.pack("<IIII", 0x08074B50, crc, len(body), len(body))
        records.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x0008, 0, 0,
                                   0x21, crc, len(body), len(body), len(name), 0, 0, 0, 0, 0,
                                   offset) + name)
    directory = b"".join(records)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(records), len(records),
                      len(directory), len(data), 0)
    with open(path, "wb") as file:
        file.write(bytes(data) + directory + end)


def zip64_claim(path, name, data, claimed):
    """One stored entry whose directory record states, through its ZIP64
    extra field, an uncompressed size of `claimed` bytes."""
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21,
                        zlib.crc32(data), len(data), len(data), len(name), 0) + name + data
    extra = struct.pack("<HHQ", 0x0001, 8, claimed)
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21,
                         zlib.crc32(data), len(data), 0xFFFFFFFF, len(name), len(extra), 0, 0,
                         0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(record), len(local), 0)
    with open(path, "wb") as file:
        file.write(local + record + end)


def deflated_zeros(size):
    """Raw deflate data of `size` zero bytes, made piece by piece."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = bytes(1 << 20)
    out = bytearray()
    for _ in range(size // len(piece)):
        out += packer.compress(piece)
    return bytes(out + packer.flush())


def corrupt(path, name):
    """Flips the first data byte of one entry, so that it fails its CRC-32."""
    with zipfile.ZipFile(path) as archive:
        info = archive.getinfo(name)
    with open(path, "r+b") as file:
        file.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", file.read(4))
        data_at = info.header_offset + 30 + name_length + extra_length
        file.seek(data_at)
        first = file.read(1)
        file.seek(data_at)
        file.write(bytes([first[0] ^ 0xFF]))


def stored(name, data, flags=0):
    return name, flags, data, zlib.crc32(data), len(data)


class ZipCrypto:
    """The traditional PKWARE stream cipher, enough to make an encrypted entry."""

    TABLE = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        TABLE.append(c)

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self._update(byte)

    def _crc(self, crc, byte):
        return (crc >> 8) ^ self.TABLE[(crc ^ byte) & 0xFF]

    def _update(self, byte):
        k0, k1, k2 = self.keys
        k0 = self._crc(k0, byte)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = self._crc(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            temp = (self.keys[2] | 2) & 0xFFFF
            out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
            self._update(byte)
        return bytes(out)


def encrypted_entry(name, data, password):
    crc = zlib.crc32(data)
    header = bytes(range(11)) + bytes([crc >> 24])  # last byte checks the password
    cipher = ZipCrypto(password)
    return name, 0x0001, cipher.encrypt(header + data), crc, len(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    at = lambda name: os.path.join(out, name)  # noqa: E731

    # Names that must be cleaned before they become paths.
    write(at("dotdot.zip"), [("../x", b"dotdot")])
    write(at("absolute.zip"), [("/abs", b"absolute")])
    write(at("drive.zip"), [("C:\\x", b"drive")])
    write(at("unc.zip"), [("\\\\server\\share\\x", b"unc")])
    write(at("dot.zip"), [("a/./b", b"dot")])
    write(at("doubleslash.zip"), [("a//b", b"doubleslash")])
    write(at("reserved.zip"), [('q<>:|"?*x', b"reserved")])
    write(at("trailing.zip"), [("dir. /name . ", b"trailing")])
    write(at("emptycomponents.zip"), [("a/.../ . /b", b"empty")])
    write(at("directories.zip"), [("d/", b""), ("d/e/", b""), ("d/f", b"f")])
    write(at("replace.zip"), [("old.bin", b"new")])
    write(at("noname.zip"), [("..", b"nothing to call it")])
    # Sizes after the data, and in the data what looks like their record
    # (signature, and sizes that would fit what came before).
    false_end = b"pixels" + struct.pack("<IIII", 0x08074B50, zlib.crc32(b"pixels"), 6, 6) + b"more"
    stored_sizes_after(at("sizesafter.zip"), [(b"frame.raw", false_end), (b"next", b"next")])
    # A stub before the first entry (a self-extracting archive), and an entry
    # that is in the file but not in the directory, between two that are:
    # read through the directory, as it says.
    with open(at("stub.zip"), "wb") as file:
        file.write(b"MZ" + bytes(4094))
    with zipfile.ZipFile(at("stub.zip"), "a") as archive:
        archive.writestr(zipfile.ZipInfo("a.txt", STAMP), b"after the stub")
    with zipfile.ZipFile(at("hidden.zip"), "w") as archive:
        archive.writestr(zipfile.ZipInfo("first", STAMP), b"first")
        name = b"hidden"
        archive.fp.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21,
                                     zlib.crc32(b"not listed"), 10, 10, len(name), 0)
                         + name + b"not listed")
        archive.start_dir = archive.fp.tell()  # zipfile writes on from here
        archive.writestr(zipfile.ZipInfo("second", STAMP), b"second")
    with zipfile.ZipFile(at("hiddenlast.zip"), "w") as archive:
        archive.writestr(zipfile.ZipInfo("only", STAMP), b"only")
        name = b"hidden"
        archive.fp.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21,
                                     zlib.crc32(b"not listed"), 10, 10, len(name), 0)
                         + name + b"not listed")
        archive.start_dir = archive.fp.tell()  # the directory after it
    # More files than are synced one by one: the set is synced at once. Each
    # record carries a comment of 4 KiB, so that the central directory is read
    # in more than one piece.
    many = []
    for i in range(100):
        info = zipfile.ZipInfo(f"f{i % 4}/e{i:03d}", STAMP)
        info.comment = b"c" * 4096
        many.append((info, b"entry %d" % i))
    write(at("many.zip"), many, zipfile.ZIP_DEFLATED)
    # Two entries for one target, in two folders: the later one wins.
    write(at("sametarget.zip"), [("d/dup", b"first"), ("e/x", b"x"), ("d/./dup", b"second")])

    # Two entries in the usual form (also the share's archives).
    write(at("deflate.zip"), [("first.txt", b"first " * 200), ("sub/second.txt", b"second")],
          zipfile.ZIP_DEFLATED)
    write(at("bzip2.zip"), [("b.txt", b"bzip2 " * 300)], zipfile.ZIP_BZIP2)
    write(at("lzma.zip"), [("l.txt", b"lzma " * 300)], zipfile.ZIP_LZMA)
    write(at("empty.zip"), [])

    # A good entry, then one whose data no longer matches its CRC-32.
    write(at("crc.zip"), [("good", b"good data"), ("bad", b"bad data!")])
    corrupt(at("crc.zip"), "bad")

    # An entry named like the archive it comes in (the unpacking suite uses
    # the serial number 4711), alone and before a corrupt entry.
    write(at("selfnamed.zip"), [("4711.zip", b"inner"), ("after", b"after")])
    write(at("selfnamedcrc.zip"), [("4711.zip", b"inner"), ("bad", b"bad data!")])
    corrupt(at("selfnamedcrc.zip"), "bad")

    # Directory records that do not describe the data they point at: two
    # records share one local header; a local header whose size or CRC-32
    # (and data) differ from its record's.
    abc = [stored(b"a", b"A"), stored(b"b", b"B"), stored(b"c", b"C")]
    raw_zip(at("sharedoffset.zip"), abc, offsets={1: 0})
    good = stored(b"a", b"good")
    raw_zip(at("localsize.zip"), [good], local={0: (b"evil-data", zlib.crc32(b"evil-data"), 9)})
    raw_zip(at("localcrc.zip"), [good], local={0: (b"evil", zlib.crc32(b"evil"), 4)})

    # Half an archive: no central directory.
    with open(at("deflate.zip"), "rb") as file:
        whole = file.read()
    with open(at("truncated.zip"), "wb") as file:
        file.write(whole[: len(whole) // 2])

    raw_zip(at("encrypted.zip"), [encrypted_entry(b"secret", b"classified", b"pw")])
    # 0x81 is u-umlaut in code page 437; no UTF-8 flag.
    raw_zip(at("cp437.zip"), [stored(b"\x81ber.txt", b"cp437")])
    raw_zip(at("utf8.zip"), [stored("größe-€.txt".encode(), b"utf8", flags=0x0800)])
    # A byte order mark is part of the name, not a marker to drop.
    raw_zip(at("bom.zip"), [stored("\ufeffbom.txt".encode(), b"bom", flags=0x0800)])
    raw_zip(at("cdorder.zip"), [stored(b"a", b"A"), stored(b"b", b"B"), stored(b"c", b"C")],
            directory_order=[2, 0, 1])

    # Empty entries written with LZMA: as the zipfile module writes them (an
    # LZMA stream holding nothing) and as other writers do (no data at all).
    empty_lzma = zipfile.ZipInfo("empty", STAMP)
    empty_lzma.compress_type = zipfile.ZIP_LZMA
    with zipfile.ZipFile(at("emptylzma.zip"), "w") as archive:
        archive.writestr(empty_lzma, b"")
        after = zipfile.ZipInfo("after", STAMP)
        after.compress_type = zipfile.ZIP_LZMA
        archive.writestr(after, b"after " * 100)
    raw_zip(at("emptylzmanodata.zip"), [stored(b"empty", b""), stored(b"after", b"")], method=14)

    # An entry that states 1 KiB and inflates to 64 MiB.
    raw_zip(at("inflatespast.zip"), [(b"big", 0, deflated_zeros(64 << 20), zlib.crc32(bytes(1024)),
                                      1024)], method=8)
    # An entry that the library hands out in several blocks.
    write(at("large.zip"), [("large", bytes(4 << 20))], zipfile.ZIP_DEFLATED)
    # An entry that states more than any disk holds (2^60 bytes).
    zip64_claim(at("huge.zip"), b"huge", b"small", 1 << 60)

    # A calibration pair and a note in a folder: a set that must install whole
    # or not at all. Then the pair alone with its last entry corrupt.
    pair = [("4711_b12", b"new b12 " * 1000), ("4711_w12", b"new w12 " * 1000),
            ("notes/readme.txt", b"new notes")]
    write(at("pair.zip"), pair, zipfile.ZIP_DEFLATED)
    write(at("paircrc.zip"), pair[:2], zipfile.ZIP_DEFLATED)
    corrupt(at("paircrc.zip"), "4711_w12")
    # Small files that take more of a disk than their stated bytes, then a
    # large one, which a disk that the small ones filled takes only in part.
    write(at("fillsdisk.zip"), [("small%02d" % i, b"s") for i in range(24)] +
          [("large", b"l" * 60000)], zipfile.ZIP_DEFLATED)

    link = zipfile.ZipInfo("link", STAMP)
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    write(at("link.zip"), [(link, b"target-text")])
    write(at("throughlinks.zip"), [("victim", b"new"), ("linkdir/inner", b"new")])


if __name__ == "__main__":
    main()
