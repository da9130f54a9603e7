#!/usr/bin/python3
"""Write one of the benchmark's table shapes with python3-dbf.

    bench/make_shapes.py CACHE_DIR SHAPE [--records N | --scale N] [--seed S]

Shapes (each about 70-90 MB at its default record count):
  wide      128 fields (C, N, D, L), 1,345-byte records, 55,000 records
  numeric   20 numeric fields with decimals, 241-byte records, 350,000 records
  cp866     Cyrillic text in every cell, code page 866 (language driver
            0x26), 91-byte records, 900,000 records
  vfp       Visual FoxPro: I, Y, T, B, C and a memo in half the records,
            1,000,000 records
  deleted   the 88-byte shape of make_python_table.py with half of the
            records deleted, 1,000,000 records

The table is kept in CACHE_DIR under a name carrying the shape, the record
count and the seed; it is written again only when missing or when its size
does not match its header.  Prints the table's path.  Every byte of the
header, the records and the memo is python3-dbf's own.
"""

import argparse
import datetime
import decimal
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_python_table as base  # noqa: E402  (the 88-byte shape's records)

CYR_WORDS = ["заказ", "оплачен", "поздно", "возврат", "счёт", "клиент", "звонок",
             "срочно", "кредит", "отгружен", "частично", "открыт", "закрыт",
             "Москва", "Иванов", "Петрова", "Сидоров", "улица", "дом", "квартира",
             "\"быстро\"", "телефон,", "почта"]
EPOCH = datetime.date(1980, 1, 1)


def wide_fields():
    # 64 text fields (16 of width 15, 48 of 14), 32 numbers, 16 dates, 16
    # logicals: 1,344 bytes of fields and the deletion flag.
    specs = []
    for i in range(64):
        specs.append("c%02d C(%d)" % (i, 15 if i < 16 else 14))
    for i in range(32):
        specs.append("n%02d N(9,2)" % i)
    for i in range(16):
        specs.append("d%02d D" % i)
    for i in range(16):
        specs.append("l%02d L" % i)
    return "; ".join(specs)


def wide_record(rng, i):
    row = []
    for j in range(64):
        width = 15 if j < 16 else 14
        row.append(base.words(rng, width) if rng.random() < 0.9 else "")
    for _ in range(32):
        row.append(None if rng.random() < 0.05 else rng.randrange(10 ** 7) / 100 - 50000)
    for _ in range(16):
        row.append(EPOCH + datetime.timedelta(days=rng.randrange(18000)))
    for _ in range(16):
        row.append(rng.choice([True, False, None]))
    return tuple(row)


def numeric_fields():
    return "; ".join("v%02d N(12,%d)" % (i, 1 + i % 4) for i in range(20))


def numeric_record(rng, i):
    row = []
    for k in range(20):
        dec = 1 + k % 4
        if rng.random() < 0.03:
            row.append(None)
        else:
            digits = rng.randint(1, 10 - dec)
            v = rng.randrange(10 ** (digits + dec)) / 10 ** dec
            row.append(-v if rng.random() < 0.2 else v)
    return tuple(row)


def cyr_words(rng, width):
    goal = rng.randint(max(1, width // 3), width)
    text = rng.choice(CYR_WORDS)
    while len(text) < goal:
        text += " " + rng.choice(CYR_WORDS)
    return text[:width].rstrip()


def cp866_record(rng, i):
    return (cyr_words(rng, 20), cyr_words(rng, 30), cyr_words(rng, 25), cyr_words(rng, 15))


def vfp_record(rng, i):
    stamp = datetime.datetime(2000, 1, 1) + datetime.timedelta(seconds=rng.randrange(10 ** 9))
    note = base.words(rng, 120) if i % 2 == 0 else ""
    price = decimal.Decimal(rng.randrange(10 ** 9)) / 10000
    return (i + 1, price, stamp, rng.random() * 1e6 - 5e5, base.words(rng, 20), note)


SHAPES = {
    # name: (fields, dbf_type, codepage, default records, record bytes, maker, deleted share)
    "wide": (wide_fields(), "db3", "cp1252", 55_000, 1345, wide_record, 0.0),
    "numeric": (numeric_fields(), "db3", "cp1252", 350_000, 241, numeric_record, 0.0),
    "cp866": ("a C(20); b C(30); c C(25); d C(15)", "db3", "cp866", 900_000, 91, cp866_record, 0.0),
    "vfp": ("id I; price Y; stamp T; ratio B; name C(20); note M", "vfp", "cp1252",
            1_000_000, None, vfp_record, 0.0),
    "deleted": (base.FIELDS, "db3", "cp1252", 1_000_000, 88, base.record, 0.5),
}


def write(path, shape, records, seed):
    import dbf  # python3-dbf

    fields, kind, codepage, _, _, maker, deleted = SHAPES[shape]
    rng = random.Random(seed)
    stem = path[: -len(".dbf")]
    part = stem + ".part.dbf"
    table = dbf.Table(part, fields, dbf_type=kind, codepage=codepage)
    table.open(mode=dbf.READ_WRITE)
    for i in range(records):
        table.append(maker(rng, i))
        if deleted and rng.random() < deleted:
            dbf.delete(table[-1])
    table.close()
    # The memo file moves with its table, under the table's final name.
    for ext in (".fpt", ".FPT", ".dbt", ".DBT"):
        if os.path.exists(stem + ".part" + ext):
            os.replace(stem + ".part" + ext, stem + ext)
    os.replace(part, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cache_dir")
    parser.add_argument("shape", choices=sorted(SHAPES))
    parser.add_argument("--records", type=int)
    parser.add_argument("--scale", type=int, metavar="N",
                        help="the shape's record count scaled by N / 1,000,000 (as the 88-byte shape's N)")
    parser.add_argument("--seed", type=int, default=11)
    args = parser.parse_args()
    records = SHAPES[args.shape][3] if args.records is None else args.records
    if args.records is None and args.scale is not None:
        records = SHAPES[args.shape][3] * args.scale // 1_000_000
    if records < 0:
        parser.error("--records must not be negative")
    os.makedirs(args.cache_dir, exist_ok=True)
    path = os.path.join(args.cache_dir, "shape1-%s-%d-s%d.dbf" % (args.shape, records, args.seed))
    if not base.table_ok(path, records, None):
        print("writing %s with python3-dbf" % path, file=sys.stderr)
        write(path, args.shape, records, args.seed)
        if not base.table_ok(path, records, None):
            sys.exit("make_shapes.py: %s does not have the size its header gives" % path)
    print(path)


if __name__ == "__main__":
    main()
