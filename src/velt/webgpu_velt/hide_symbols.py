#!/usr/bin/env python3
"""Gives every symbol that the ELF objects of an archive define hidden visibility, except the C
interface's (wgpu*), in place:

  hide_symbols.py ARCHIVE

Velt's code is compiled with hidden visibility, but the standard library declares its namespace
with default visibility, so its templates instantiated over its own and the built-in types (a
std::vector<uint32_t>'s growth, a std::unordered_map<uint32_t, std::string>'s lookup) keep default
visibility in every object. A shared module linked with libwebgpu_velt.a would export them. Hidden,
they still resolve between the objects of one link, but no module exports them. Only the symbols'
visibility changes: the archive keeps its layout, its members and its symbol index.
"""

import struct
import sys

SHN_UNDEF = 0
SHT_SYMTAB = 2
STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE = 1, 2, 10
STV_DEFAULT, STV_HIDDEN = 0, 2
EXPORTED_PREFIX = b"wgpu"


def hide_in_object(data, start, size):
    """Hides the defined non-local symbols of the ELF object data[start:start + size], but the
    exported ones; returns how many it hid. Data that is no ELF object is left alone."""
    if data[start:start + 4] != b"\x7fELF":
        return 0
    elf_class, encoding = data[start + 4], data[start + 5]
    if elf_class not in (1, 2) or encoding not in (1, 2):
        return 0
    order = "<" if encoding == 1 else ">"
    wide = elf_class == 2
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, start + 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, start + 0x3A)
        section = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, start + 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, start + 0x2E)
        section = order + "IIIIIIIIII"
    sections = []
    for index in range(shnum):
        sections.append(struct.unpack_from(section, data, start + shoff + index * shentsize))
    if shnum == 0 and shoff != 0:
        # More sections than the header's field holds: the count is the first section's size.
        first = struct.unpack_from(section, data, start + shoff)
        count = first[5]
        sections = [struct.unpack_from(section, data, start + shoff + index * shentsize)
                    for index in range(count)]
    hidden = 0
    for _, kind, _, _, offset, length, link, info, _, entsize in sections:
        if kind != SHT_SYMTAB or entsize == 0:
            continue
        strings_offset = sections[link][4]
        # Local symbols come first; `info` is the index of the first non-local one.
        for index in range(info, length // entsize):
            entry = start + offset + index * entsize
            if wide:
                name, st_info, st_other, shndx = struct.unpack_from(order + "IBBH", data, entry)
                other_at = entry + 5
            else:
                name, = struct.unpack_from(order + "I", data, entry)
                st_info, st_other, shndx = struct.unpack_from(order + "BBH", data, entry + 12)
                other_at = entry + 13
            if (st_info >> 4) not in (STB_GLOBAL, STB_WEAK, STB_GNU_UNIQUE):
                continue
            if shndx == SHN_UNDEF or (st_other & 3) != STV_DEFAULT:
                continue
            name_at = start + strings_offset + name
            if data[name_at:name_at + len(EXPORTED_PREFIX)] == EXPORTED_PREFIX:
                continue
            data[other_at] = (st_other & ~3) | STV_HIDDEN
            hidden += 1
    return hidden


def hide_in_archive(path):
    with open(path, "rb") as file:
        data = bytearray(file.read())
    if data[:8] != b"!<arch>\n":
        raise ValueError(f"{path} is no archive")
    position = 8
    hidden = 0
    while position + 60 <= len(data):
        header = data[position:position + 60]
        if header[58:60] != b"`\n":
            raise ValueError(f"{path}: a bad member header at offset {position}")
        name = bytes(header[:16]).rstrip()
        size = int(header[48:58].decode().strip())
        start = position + 60
        if start + size > len(data):
            raise ValueError(f"{path}: a member runs past the end of the archive")
        # "/" and "/SYM64/" are symbol indexes, "//" the long names: no objects.
        if name not in (b"/", b"//", b"/SYM64/"):
            hidden += hide_in_object(data, start, size)
        position = start + size + (size & 1)
    with open(path, "wb") as file:
        file.write(data)
    return hidden


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    hide_in_archive(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
