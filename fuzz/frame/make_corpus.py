#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_frame into fuzz/corpus/frame/, one named file per case."""
import os
import struct
import sys


def crc16(data, crc=0xFFFF):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def frame(protocol, revision, message, body=b"", length=None):
    head = struct.pack(">IIII", length if length is not None else 18 + len(body), protocol, revision, message)
    data = head + body
    return data + struct.pack(">H", crc16(data))


def u8(*v): return bytes(v)
def u16(*v): return b"".join(struct.pack(">H", x) for x in v)
def u32(*v): return b"".join(struct.pack(">I", x) for x in v)


CASES = {
    "ctrl_qry_version": frame(7, 0, 0),
    "ctrl_rpy_version_updater": frame(7, 0, 1, u8(1, 2) + u16(3) + u8(4, 0) + u16(205, 1234) + u32(77)),
    "ctrl_qry_protocol": frame(7, 0, 2),
    "ctrl_rpy_protocol_three": frame(7, 0, 3, u8(3, 2, 1, 6, 1, 7, 0)),
    "ctrl_rpy_protocol_id_20": frame(7, 0, 3, u8(2, 20, 5, 6, 1)),
    "ctrl_req_reboot_updater": frame(7, 0, 4, u8(4)),
    "ctrl_req_boot": frame(7, 0, 5, u32(0x10000)),
    "ctrl_qry_version_spec_os": frame(7, 0, 6, u8(0)),
    "ctrl_rpy_version_spec": frame(7, 0, 7, u8(0) + u16(205, 17)),
    "ctrl_rpy_version_spec_short_body": frame(7, 0, 7),
    "ctrl_req_set_serial": frame(7, 0, 8, u32(12345)),
    "ctrl_ack_set_serial": frame(7, 0, 9, u8(0)),
    "ctrl_revision_1_ignored": frame(7, 1, 0),
    "ctrl_message_10_ignored": frame(7, 0, 10),
    "it_qry_info": frame(2, 1, 0),
    "it_rpy_info_one_entry": frame(2, 1, 1, u16(1) + u32(0x10000, 0, 0x8000) + u16(0, 0)),
    "it_rpy_info_count_above_16": frame(2, 1, 1, u16(17) + u32(1, 2, 3) + u16(16)),
    "it_req_xfr_begin": frame(2, 1, 2, u16(0, 0) + u32(0x10000, 100000)),
    "it_ack_xfr_begin": frame(2, 1, 3, u16(0)),
    "it_req_xfr_data_abc": frame(2, 1, 4, u32(3) + b"abc"),
    "it_req_xfr_data_length_past_frame": frame(2, 1, 4, u32(0xFFFFFFFF) + b"abc"),
    "it_ack_xfr_data": frame(2, 1, 5, u16(0)),
    "it_req_xfr_end": frame(2, 1, 6, u16(294)),
    "it_ack_xfr_end_failed": frame(2, 1, 7, u16(1)),
    "it_req_erase_block_5": frame(2, 1, 8, u16(0, 0) + u32(5)),
    "it_ack_erase": frame(2, 1, 9, u16(0)),
    "it_req_reset": frame(2, 1, 10),
    "it_ack_reset": frame(2, 1, 11, u16(0)),
    "it_req_checksum": frame(2, 1, 12, u8(0, 0) + u32(0x10000, 256)),
    "it_rpy_checksum": frame(2, 1, 13, u8(0) + u32(0xDEADBEEF)),
    "it_req_mem_dump": frame(2, 1, 14, u16(1, 0) + u32(0x2000, 16)),
    "it_ack_mem_dump": frame(2, 1, 15, u16(0) + u32(4) + b"\x01\x02\x03\x04"),
    "it_req_mem_write_rev1": frame(2, 1, 16, u16(1, 0) + u32(0x2000, 0, 2) + b"\xAA\xBB"),
    "it_ack_mem_write": frame(2, 1, 17, u16(0) + u32(2)),
    "it_revision_0_accepted": frame(2, 0, 0),
    "it_revision_2_ignored": frame(2, 2, 0),
    "ui_req_begin": frame(6, 1, 0),
    "ui_ack_begin_ok": frame(6, 1, 1, u32(0)),
    "ui_req_end": frame(6, 1, 2),
    "ui_ack_end": frame(6, 1, 3, u32(0)),
    "ui_qry_info": frame(6, 1, 4),
    "ui_rpy_info_two_items": frame(6, 1, 5, u32(0) + u8(2, 1, 2, 3, 4, 5, 6)),
    "ui_rpy_info_count_255": frame(6, 1, 5, u32(0) + u8(255) + bytes(range(30))),
    "ui_req_text_abc": frame(6, 1, 6, u8(0, 0, 0) + u32(3) + b"abc"),
    "ui_req_text_count_past_frame": frame(6, 1, 6, u8(0, 0, 0) + u32(1000) + b"abc"),
    "ui_req_progress_50": frame(6, 1, 7, u8(0, 1, 0, 50)),
    "ui_revision_0_ignored": frame(6, 0, 0),
    "bad_crc": frame(7, 0, 0)[:-1] + b"\x00",
    "length_field_too_large": frame(7, 0, 0, length=19),
    "length_field_too_small": frame(7, 0, 7, u8(0) + u16(1, 2), length=18),
    "short_frame_17_bytes": frame(7, 0, 0)[:17],
    "short_frame_4_bytes": b"\x00\x00\x00\x04",
    "empty": b"",
    "unknown_protocol_15": frame(15, 0, 0),
    "unknown_protocol_top_bit": frame(0x80000007, 0, 0),
    "free_slot_protocol_3": frame(3, 0, 0, b"\x01"),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "frame")
    os.makedirs(out, exist_ok=True)
    for name, data in CASES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
