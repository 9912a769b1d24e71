#!/usr/bin/env python3
"""Writes the hand-made seed corpus of every fuzz harness into fuzz/corpus/<target>/, and the
inputs at the limits into fuzz/boundaries/<target>/.

Each seed is named after what it exercises. Files of other names in those folders (inputs
kept from fuzzing runs, regression inputs of fixed faults) are left alone. The input formats
are described at the top of each harness.
"""

import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
# Inputs every test run replays but no fuzzing run starts from: each takes milliseconds, and
# their mutations would take most of a run's time.
BOUNDARIES = os.path.join(HERE, "boundaries")

# ---------------------------------------------------------------------------------------------
# fuzz_mv4_defect_list

LIST_SIZE = 609996
ROWS = 4032
FIRST_COLUMN_INDEX = (ROWS + 1) * 2
COLUMN_SLOTS = (LIST_SIZE - 4) // 2


def mode(described=True, offset=0):
    return bytes([(1 if described else 0) | ((offset // 4) << 1)])


def defects(row, columns):
    """Operation 0: up to 63 columns of one row."""
    assert len(columns) < 64
    return bytes([len(columns) << 2]) + struct.pack("<H", row) + b"".join(struct.pack("<H", c) for c in columns)


def row_start(row, index):
    """Operation 1: one entry of the row index table overwritten."""
    return bytes([1]) + struct.pack("<Hi", row, index)


def fill(first, count, value):
    """Operation 2: column slots set to one value."""
    assert count < 0x10000
    return bytes([2]) + struct.pack("<IHH", first, count, value)


def run(row, count, first):
    """Operation 3: consecutive columns of one row."""
    assert count < 8192
    return bytes([3]) + struct.pack("<HHH", row, count, first)


def raw_list(rows):
    """A defect list laid out as the factory writes it, as bytes of the item (leading part)."""
    table = []
    columns = []
    for y in range(ROWS + 1):
        table.append(FIRST_COLUMN_INDEX + len(columns))
        if y < ROWS:
            columns.extend(rows.get(y, []))
    return struct.pack("<I", 0) + struct.pack("<%di" % len(table), *table) + struct.pack(
        "<%dH" % len(columns), *columns)


def stream_words(bits):
    """Words of the MV4 stream once the fill codes close it (8 or more 16-bit codes, whole groups of 8 words)."""
    bits += 8 * 16
    while (bits // 32) % 8:
        bits += 16
    return bits // 32


def stacked_rows(words, offset):
    """A list whose accepted rows all name the same columns, sized to give exactly `words` stream words."""
    rows = [y for y in range(368, ROWS) if y % 4 == 0]
    for count in range(800, len(rows)):
        for columns in range(600, 800):
            for last in range(1, 800):
                bits = count * (14 * columns + 13) + 14 * last + 13
                if stream_words(bits) != words:
                    continue
                description = mode(offset=offset) + fill(FIRST_COLUMN_INDEX, max(columns, last), 1000)
                for k, y in enumerate(rows[:count + 1]):
                    width = columns if k < count else last
                    description += row_start(y, FIRST_COLUMN_INDEX) + row_start(y + 1, FIRST_COLUMN_INDEX + width)
                return description
    raise ValueError("no stacked list of %d words" % words)


def mv4_seeds():
    seeds = {
        "no_defects": mode(),
        "one_defect_row_368_column_100": mode() + defects(368, [100]),
        "rows_inside_and_outside_the_window": mode()
        + defects(100, [500, 600])
        + defects(368, [87, 88, 6423, 6424])
        + defects(369, [1000])
        + defects(370, [1000])
        + defects(372, [2000, 1999, 2001])
        + defects(4028, [3000])
        + defects(4029, [3001])
        + defects(4031, [3002]),
        "defects_in_input_order_across_rows": mode()
        + defects(800, [10, 20])
        + defects(400, [300])
        + defects(800, [5000])
        + defects(400, [100]),
        "whole_row_of_defects": mode() + run(400, 6400, 0),
        "many_rows_few_defects": mode() + b"".join(defects(368 + 4 * k, [100 + k, 200 + 3 * k]) for k in range(60)),
        "table_item_offset_4": mode(offset=4) + defects(368, [100]) + defects(500, [6000]),
        "table_item_offset_8": mode(offset=8) + defects(368, [100]) + run(600, 3000, 50),
        "table_item_offset_12": mode(offset=12) + defects(372, [88, 6423]),
        "row_indexes_past_the_item": mode() + defects(368, [100]) + row_start(369, COLUMN_SLOTS + 1)
        + row_start(370, COLUMN_SLOTS + 1),
        "row_index_at_the_item_end": mode() + row_start(368, COLUMN_SLOTS - 10) + row_start(369, COLUMN_SLOTS)
        + fill(COLUMN_SLOTS - 10, 10, 1234),
        "negative_row_start": mode() + row_start(500, -5),
        "negative_start_later_row": mode() + row_start(600, -5) + row_start(601, 9000),
        "descending_row_starts_are_skipped": mode() + defects(368, [100, 200]) + row_start(368, 9000)
        + row_start(369, 8066),
        "overlapping_rows_that_fit": mode() + fill(FIRST_COLUMN_INDEX, 200, 1000)
        + b"".join(row_start(y, FIRST_COLUMN_INDEX) + row_start(y + 1, FIRST_COLUMN_INDEX + 200)
                   for y in range(368, 400, 4)),
        "columns_inside_the_row_table": mode() + row_start(368, 0) + row_start(369, 300),
        "raw_all_zero": mode(described=False),
        "raw_partial_row_table": mode(described=False) + bytes(range(256)) * 2,
        "raw_small_list": mode(described=False) + raw_list({368: [100, 200], 369: [6000], 1000: [88, 6423, 7000]}),
    }
    return seeds


def mv4_boundaries():
    """Lists at the table's capacity: 600000 defects or more each, milliseconds per conversion."""
    return {
        "overlapping_rows_too_large_for_the_table": mode() + fill(FIRST_COLUMN_INDEX, 2000, 1000)
        + b"".join(row_start(y, FIRST_COLUMN_INDEX) + row_start(y + 1, FIRST_COLUMN_INDEX + 2000)
                   for y in range(368, ROWS, 2)),
        # With the item 8 bytes past a 16-byte boundary the block loses two words: a stream of
        # 262120 words puts the trailer on the item's last word; one group more does not fit.
        "table_filled_to_its_last_word": stacked_rows(262120, 8),
        "table_one_group_too_small": stacked_rows(262128, 8),
    }


# ---------------------------------------------------------------------------------------------
# fuzz_record_file

RECORD_SIZES = [29832, 43876, 2560, 1620, 3584, 3584, 3584, 24064, 64000, 5246976, 1049600]
MAGIC = struct.pack("<I", 0x00330033)
PAD, STAMP, IMPORT, BACKUP_COPY = 0x10, 0x20, 0x40, 0x80
LARGE = 0x80  # partitions 9 and 10 need it


def record(pid, body=b"", crc=None, size=None, magic=MAGIC):
    """A whole record of partition pid: body zero-padded, header as the store stamps it."""
    full_body = body + bytes(RECORD_SIZES[pid] - 512 - len(body))
    if crc is None:
        crc = zlib.crc32(full_body)
    if size is None:
        size = RECORD_SIZES[pid]
    return magic + struct.pack("<II", crc, size) + bytes(500) + full_body


def header_only(pid, body=b"", **fields):
    """The leading bytes of record(): the harness pads the rest with zeros."""
    return record(pid, body, **fields)[:512 + len(body)].rstrip(b"\0") or b"\0"


def record_seeds():
    body = bytes((i * 7) & 0xFF for i in range(300))
    seeds = {
        "sysrw_whole_valid_record": bytes([3]) + record(3, body),
        "sysrw_one_byte_short": bytes([3]) + record(3, body)[:-1],
        "sysrw_one_byte_long": bytes([3]) + record(3, body) + b"\0",
        "empty_file": bytes([5]),
        "adj_sys_valid_header_padded": bytes([4 | PAD]) + header_only(4, body),
        "adj_cap_stamped_by_harness": bytes([5 | PAD | STAMP]) + bytes(512) + body,
        "line_wrong_magic": bytes([2 | PAD]) + header_only(2, body, magic=struct.pack("<I", 0x33003300)),
        "adj_iq_wrong_crc": bytes([6 | PAD]) + header_only(6, body, crc=0x12345678),
        "adj_vfpn_size_field_wrong_still_loads": bytes([7 | PAD]) + header_only(7, body, size=1),
        "import_app_restore_main_copy": bytes([1 | PAD | IMPORT]) + header_only(1, body),
        "import_line_backup_copy": bytes([2 | PAD | IMPORT | BACKUP_COPY]) + header_only(2, body),
        "import_sysrw_size_field_wrong": bytes([3 | PAD | IMPORT]) + header_only(3, body, size=1621),
        "import_app_wrong_crc": bytes([0 | PAD | IMPORT]) + header_only(0, body, crc=1),
        "selector_15_is_adj_iq_valid": bytes([15 | PAD]) + header_only(6, body),
    }
    for pid in range(len(RECORD_SIZES)):
        seeds["stamped_zero_record_%02d" % pid] = bytes([pid | PAD | STAMP | (LARGE if pid >= 9 else 0)])
    return seeds


# ---------------------------------------------------------------------------------------------
# fuzz_hex_entry: the selector indexes the byte blocks of up to 64 bytes in catalogue order;
# LARGE is followed by the index of one of the larger blocks of adj_sys .. adj_cs.

SYSTEM_RESERVED1, PRODUCT_NUMBER, WIFI_MAC_ADDR, WIFI_SERIAL_NUM, BT_MAC_ADDR, SYSTEM_RESERVED4 = range(6)
CIS_LOT_NUMBER, PAF_MISALIGN, CS_TABLE_COUNT = range(6, 9)
LARGE = 0xFF
VFPN_CAPT_TABLE_DATA, VFPN_CAPT_HTABLE_DATA, CS_ADDR = range(3)


def hex_bytes(values, separator=" "):
    return separator.join("%02x" % v for v in values).encode()


def hex_seeds():
    return {
        "product_number_example_from_prompt": bytes([PRODUCT_NUMBER]) + b"00 0a 1a 2b",
        "system_reserved1_all_bytes": bytes([SYSTEM_RESERVED1]) + hex_bytes(range(20)) + b"\n",
        "wifi_mac_one_line": bytes([WIFI_MAC_ADDR]) + b"30 30 3a 31 31 3a 32 32 3a 33 33 0a\n",
        "bt_mac_newline_separated": bytes([BT_MAC_ADDR]) + hex_bytes(range(0xA0, 0xAC), "\n"),
        "serial_without_separators": bytes([WIFI_SERIAL_NUM]) + b"0102030405060708090a0b0c0d0e0f10",
        "reserved4_end_of_input_at_once": bytes([SYSTEM_RESERVED4]),
        "reserved4_single_digit": bytes([SYSTEM_RESERVED4]) + b"a",
        "lot_number_upper_case_and_tabs": bytes([CIS_LOT_NUMBER]) + b"4C\t4F\t54\t2D\t30\t30\t31",
        "paf_more_values_than_bytes": bytes([PAF_MISALIGN]) + hex_bytes(range(60)),
        "paf_values_that_do_not_convert": bytes([PAF_MISALIGN]) + b"zz 0g 12 xy 34",
        "paf_prefixes_and_signs": bytes([PAF_MISALIGN]) + b"0x1f -1 +f 0X 7",
        "cs_table_count_full": bytes([CS_TABLE_COUNT]) + hex_bytes(range(255, 191, -1)),
        "vfpn_table_start": bytes([LARGE, VFPN_CAPT_TABLE_DATA]) + hex_bytes(range(0, 256, 5)),
        "cs_addr_few_bytes": bytes([LARGE, CS_ADDR]) + b"ff ee dd",
        "vfpn_htable_spaces_only": bytes([LARGE, VFPN_CAPT_HTABLE_DATA]) + b"   \n\n  ",
        "vfpn_long_runs_of_digits": bytes([LARGE, VFPN_CAPT_TABLE_DATA]) + b"005" + b"e" * 40 + b"0-a" + b"e" * 20,
        "lot_number_lone_plus": bytes([CIS_LOT_NUMBER]) + b"+",
        "signs_without_digits": bytes([WIFI_MAC_ADDR]) + b"--",
        "nul_byte": bytes([SYSTEM_RESERVED1, 0]),
    }


# ---------------------------------------------------------------------------------------------
# fuzz_adjtool_cli: arguments separated by NUL bytes.


def command(*arguments):
    return b"\0".join(a.encode() for a in arguments)


def adjtool_seeds():
    return {
        "no_command": b"",
        "help": command("--help"),
        "help_short": command("-h"),
        "unknown_command": command("frobnicate"),
        "show_all": command("show-all"),
        "show_all_extra_argument": command("show-all", "adj_sys"),
        "show_integer_item": command("show", "SHIPPING_COUNTRY"),
        "show_block_item": command("show", "PRODUCT_NUMBER"),
        "show_unknown_item": command("show", "NO_SUCH_ITEM"),
        "show_empty_name": command("show", ""),
        "show_string": command("show-string", "PRODUCT_NUMBER"),
        "show_string_integer_item": command("show-string", "CIS_SN"),
        "store_two_byte_decimal": command("store", "SHIPPING_COUNTRY", "2", "81"),
        "store_one_byte_negative": command("store", "LOCAL_MARKET_AFRICA", "1", "-128"),
        "store_four_byte_hex": command("store", "TILT_INFO1", "4", "0xFFFFFFFF"),
        "store_value_too_large": command("store", "SHIPPING_COUNTRY", "2", "65536"),
        "store_negative_hex": command("store", "SHIPPING_COUNTRY", "2", "0x-1"),
        "store_wrong_size": command("store", "SHIPPING_COUNTRY", "4", "1"),
        "store_missing_value": command("store", "CIS_SN", "4"),
        "store_size_not_a_number": command("store", "CIS_SN", "four", "1"),
        "store_block_item": command("store", "PRODUCT_NUMBER", "16"),
        "store_block_item_with_value": command("store", "PRODUCT_NUMBER", "16", "1"),
        "store_dpc2_count": command("store", "DPC2_HEADER_NUM", "4", "5"),
        "store_dpc_item": command("store", "DPC_LV1_NUM", "4", "0x10"),
        "store_unknown_item": command("store", "NO_SUCH_ITEM", "2", "1"),
        "backup_adj_sys": command("backup", "adj_sys"),
        "backup_unknown_partition": command("backup", "app"),
        "restore_adj_cap": command("restore", "adj_cap"),
        "restore_adj_dpc2": command("restore", "adj_dpc2"),
        "save_all": command("save-all"),
        "reload_all": command("reload-all"),
        "reload_adj_iq": command("reload", "adj_iq"),
        "reload_unknown_partition": command("reload", "adj_dpc2"),
        "save_defaults": command("save-defaults"),
        "locks": command("locks"),
        "unlock": command("unlock", "3"),
        "unlock_not_a_number": command("unlock", "x3"),
        "unlock_out_of_range": command("unlock", "11"),
        "too_many_arguments": command("store", "A", "1", "2", "3", "4"),
        # Found by fuzzing: each reaches a branch or a loop count the ones above do not.
        "store_integer_item_size_five": command("store", "CIS_SN", "5"),
        "store_size_out_of_range": command("store", "", "55555555555555555555"),
        "store_empty_name_hex_size": command("store", "", "0x4", "0xF"),
        "store_size_with_leading_zero": command("store", "", "04", "0"),
        "store_size_bare_hex_prefix": command("store", "", "0X"),
        "store_empty_arguments": command("store", "", "", ""),
        "store_integer_without_value": command("store", "DPC_LV1_NUM", "4"),
        "show_last_item_of_adj_vfpn": command("show", "VFPN_LIVE_UD_TABLE_AVG"),
        "show_string_unknown_item": command("show-string", "C"),
        "backup_adj_vfpn": command("backup", "adj_vfpn"),
        "restore_unknown_partition": command("restore", "d"),
        "reload_adj_sys": command("reload", "adj_sys"),
        "reload_adj_cap": command("reload", "adj_cap"),
        "reload_adj_vfpn": command("reload", "adj_vfpn"),
        "reload_adj_cs": command("reload", "adj_cs"),
        "reload_adj_dpc": command("reload", "adj_dpc"),
        "unlock_last_lock": command("unlock", "6"),
    }


# ---------------------------------------------------------------------------------------------
# fuzz_nand_table: a selector, the ipl, pnlbl and kernel sizes, the last word, then the page.

def nand_table(selector, sizes=(0, 0, 0), last_word=0, page=b""):
    return bytes([selector]) + struct.pack("<4I", *sizes, last_word) + page


def factory_page():
    words = [0x12345678, 7, 7, 4096, 1, 0x70200000, 2048, 0x59, 0xC0007FC0, 262144]
    words += [0x1000 + i for i in range(117)] + [0xA5A5A5A5]
    return struct.pack("<128I", *words) + b"\xff" * 1536


def nand_table_seeds():
    return {
        "record_all_set_and_get": nand_table(0x1F, (1, 2049, 131073), 0xCAFEF00D, factory_page()),
        "sizes_as_read": nand_table(0x10, page=factory_page()),
        "blank_page_set_word": nand_table(0x08, last_word=1),
        "kernel_size_at_the_top": nand_table(0x04, (0, 0, 0xFFFFFFFF), page=factory_page()),
        "short_dump": nand_table(0x20, page=factory_page()[:100]),
        "dump_one_byte_short": nand_table(0x3F, page=factory_page()[:2047]),
    }


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    targets = {
        "fuzz_mv4_defect_list": mv4_seeds(),
        "fuzz_record_file": record_seeds(),
        "fuzz_hex_entry": hex_seeds(),
        "fuzz_adjtool_cli": adjtool_seeds(),
        "fuzz_nand_table": nand_table_seeds(),
    }
    for target, seeds in targets.items():
        write(os.path.join(CORPUS, target), seeds)
        print("%s: %d seeds" % (target, len(seeds)))
    boundaries = mv4_boundaries()
    write(os.path.join(BOUNDARIES, "fuzz_mv4_defect_list"), boundaries)
    print("fuzz_mv4_defect_list: %d boundary inputs" % len(boundaries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
