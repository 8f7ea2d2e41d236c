#!/usr/bin/python3
"""Checks a built plug-in DLL's export table and imports.

  check_exports.py DLL NAME...

NAMEs are the expected exports in ordinal order, from ordinal 1. Fails
unless the DLL exports exactly these names (no decorated ones) with these
ordinals, and imports nothing but system DLLs (it is statically linked).
"""
import struct
import sys

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MACHINES = {".spi": 0x14C, ".sph": 0x8664}  # i386, x86-64


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(2)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError("address 0x%x outside every section" % rva)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        rva, _ = self.directories[0]
        if rva == 0:
            return {}
        base = self.u32(rva + 16)
        count = self.u32(rva + 24)
        names, ordinals = self.u32(rva + 32), self.u32(rva + 36)
        result = {}
        for i in range(count):
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinals + 2 * i))[0]
            result[self.string(self.u32(names + 4 * i))] = base + ordinal
        return result

    def imports(self):
        rva, _ = self.directories[1]
        result = []
        while rva and self.u32(rva + 12) != 0:
            result.append(self.string(self.u32(rva + 12)))
            rva += 20
        return result


def main():
    path, names = sys.argv[1], sys.argv[2:]
    with open(path, "rb") as f:
        pe = Pe(f.read())
    problems = []
    expected = {name: ordinal for ordinal, name in enumerate(names, start=1)}
    exports = pe.exports()
    if exports != expected:
        problems.append("exports %s, expected %s" % (sorted(exports.items(), key=lambda e: e[1]),
                                                     sorted(expected.items(), key=lambda e: e[1])))
    problems += ["decorated export %s" % name for name in exports if "@" in name]
    problems += ["imports %s" % dll for dll in pe.imports() if dll.lower() not in SYSTEM_DLLS]
    if not pe.characteristics & 0x2000:
        problems.append("not a DLL")
    machine = MACHINES.get(path[-4:].lower())
    if pe.machine != machine:
        problems.append("machine 0x%x, expected 0x%x" % (pe.machine, machine or 0))
    for problem in problems:
        print("%s: %s" % (path, problem))
    if not problems:
        print("%s: %d exports, ordinals 1 to %d, imports %s" %
              (path, len(exports), len(exports), ", ".join(pe.imports())))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
