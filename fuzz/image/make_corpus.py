#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_image: a small valid image from os-image-builder and
variants that each break one rule of the container or OS file checks.

usage: make_corpus.py PATH/TO/os-image-builder OUTPUT_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

HEADER = 724
RECORDS = 20
RECORD = 44


def build(builder, payload, seed):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.bin")
        subprocess.run([builder, "--payload-size", str(payload), "--seed", str(seed), "--output", path],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return bytearray(f.read())


def u32(b, at):
    return struct.unpack_from(">I", b, at)[0]


def put32(b, at, value):
    struct.pack_into(">I", b, at, value & 0xFFFFFFFF)


def reseal(b, file_at):
    """Recomputes the header checksum of the OS file at file_at after a change."""
    total = sum(b[file_at + 8:file_at + HEADER]) & 0xFFFF
    struct.pack_into(">H", b, file_at + 6, ~total & 0xFFFF)


def record(file_at, index, field):
    return file_at + RECORDS + index * RECORD + field


def main():
    builder, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    base = build(builder, 256, 1)
    os_at = u32(base, 0)                    # entry 0, the OS file: SRA0, SRA1, CODE
    os_size = u32(base, 4)
    second_at = u32(base, 8)
    code = 2                                # record index of CODE in the OS file
    cases = {}

    def variant(name, change):
        b = bytearray(base)
        change(b)
        cases[name] = b

    cases["valid_small_image.bin"] = base
    cases["valid_empty_payload.bin"] = build(builder, 0, 2)
    cases["bare_os_file.bin"] = base[os_at:os_at + os_size]
    cases["empty.bin"] = bytearray()
    cases["truncated_in_table.bin"] = base[:20]
    cases["truncated_in_os_header.bin"] = base[:os_at + 400]
    cases["truncated_in_second_file.bin"] = base[:-5]

    def bad_header_checksum(b):
        b[os_at + 7] ^= 1
    variant("bad_header_checksum.bin", bad_header_checksum)

    def bad_section_checksum(b):
        b[u32(b, record(os_at, 0, 4)) + os_at] ^= 0x40
    variant("bad_sra0_data_checksum.bin", bad_section_checksum)

    def bad_stored_checksum(b):
        b[record(os_at, code, 27)] ^= 1
        reseal(b, os_at)
    variant("bad_code_stored_checksum.bin", bad_stored_checksum)

    def blank_header(b):
        b[os_at:os_at + 8] = b"\xff" * 8
    variant("blank_os_header.bin", blank_header)

    def format_2(b):
        b[os_at + 2] = 2
        reseal(b, os_at)
    variant("format_2.bin", format_2)

    def rename(index, name):
        def change(b):
            b[record(os_at, index, 0):record(os_at, index, 4)] = name
            reseal(b, os_at)
        return change
    variant("two_code_sections.bin", rename(0, b"CODE"))
    variant("no_code_section.bin", rename(code, b"CODF"))
    variant("name_with_7f.bin", rename(1, b"SRA\x7f"))

    def section_count(n):
        def change(b):
            b[os_at + 19] = n
            reseal(b, os_at)
        return change
    variant("section_count_17.bin", section_count(17))
    variant("section_count_16.bin", section_count(16))

    def section_offset(value):
        def change(b):
            put32(b, record(os_at, 1, 4), value)
            reseal(b, os_at)
        return change
    variant("section_offset_past_end.bin", section_offset(os_size))
    variant("section_offset_wraps_32_bits.bin", section_offset(0xFFFFFFF0))

    def table(entries):
        def change(b):
            for i, (offset, size) in enumerate(entries):
                put32(b, i * 8, offset)
                put32(b, i * 8 + 4, size)
        return change
    total = len(base)
    second_size = total - second_at
    variant("entries_overlap_one_byte.bin", table([(os_at, os_size + 1), (second_at, second_size)]))
    variant("entries_touch_out_of_order.bin", table([(second_at, second_size), (os_at, os_size)]))
    variant("entry_past_container_end.bin", table([(os_at, os_size), (second_at, second_size + 1)]))
    variant("entry_end_wraps_32_bits.bin", table([(os_at, os_size), (0xFFFFFF00, 0x200)]))
    variant("all_entries_absent.bin", table([(0, 0), (0xFFFFFFFF, 5), (40, 0xFFFFFFFF), (0, 0)]))
    variant("only_entry_2_present.bin", table([(0, 0), (0, 0), (os_at, os_size), (0, 0)]))
    variant("entry0_at_offset_0.bin", table([(0, os_at + os_size), (0, 0), (0, 0), (0, 0)]))

    for name, data in sorted(cases.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(data))
    print(f"wrote {len(cases)} files to {out}")


if __name__ == "__main__":
    main()
