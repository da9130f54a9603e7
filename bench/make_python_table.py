#!/usr/bin/python3
"""Write a dBase III table with python3-dbf, for timing readers on a table
that this project did not write.

    bench/make_python_table.py CACHE_DIR [--records N] [--seed S] [--rewrite]

Fields: name C(20); amount N(10,2); date D; flag L; comment C(40); id N(8,0)
(88-byte records), code page 1252, about 5 % of the records deleted; text
mostly ASCII, with a letter outside it in about one name in ten and a
character that CSV quotes in about one comment in twenty.  The
table is kept in CACHE_DIR under a name that carries the record count and
the seed, and is written again only when it is missing or does not have the
size its header gives.  Prints the table's path.

Every byte of the header and the records is python3-dbf's own.  Run it with
Debian's interpreter (/usr/bin/python3), where python3-dbf is installed.
"""

import argparse
import datetime
import os
import random
import struct
import sys

FIELDS = "name C(20); amount N(10,2); date D; flag L; comment C(40); id N(8,0)"
RECORD_BYTES = 88

# Mostly ASCII, as most tables are: about one name in ten has a letter
# outside it, and about one comment in twenty a character that CSV quotes.
FIRST = ["Anna", "Bernd", "Carla", "Dieter", "Elena", "Greta", "Hans", "Karin",
         "Lars", "Maria", "Nils", "Olga", "Pedro", "Stefan", "Ute", "Walter",
         "Ali", "Bo", "James", "Linda", "Robert", "Susan", "David", "Mary"]
LAST = ["Schmidt", "Dupont", "Rossi", "Smith", "Novak", "Jensen", "Kowalski",
        "Andersson", "Brown", "Lee", "O'Brien", "Meyer-Lang", "Costa", "Ng",
        "Miller", "Wilson", "Taylor", "Moore", "Clark", "Young"]
ACCENTED = ["Müller", "García", "Ødegaard", "Peña", "Weiß", "Horváth", "François",
            "Inés", "Jürgen", "Renée", "Tomás", "Zoë"]
WORDS = ["order", "paid", "late", "returned", "see", "invoice", "customer",
         "call", "back", "urgent", "credit", "note", "shipped", "partial",
         "refund", "open", "closed", "review", "the", "a", "of", "and", "in",
         "March", "batch", "per", "email", "phone"]
QUOTED = ["\"rush\"", "phone,", "fax, mail"]
EPOCH = datetime.date(1980, 1, 1)
DAYS = (datetime.date(2030, 12, 31) - EPOCH).days


def words(rng, width):
    """Words filling between a quarter and all of a field."""
    goal = rng.randint(max(1, width // 4), width)
    text = rng.choice(QUOTED) if rng.random() < 0.05 else rng.choice(WORDS)
    while len(text) < goal:
        text += " " + rng.choice(WORDS)
    return text[:width].rstrip()


def amount(rng):
    """A number of 1 to 7 integer digits and two decimals; 2 % blank."""
    if rng.random() < 0.02:
        return None
    digits = rng.randint(1, 7)
    value = rng.randrange(10 ** digits) / 100
    return -value if rng.random() < 0.1 else value


def record(rng, index):
    last = rng.choice(ACCENTED) if rng.random() < 0.1 else rng.choice(LAST)
    name = (rng.choice(FIRST) + " " + last)[:20]
    date = None if rng.random() < 0.01 else EPOCH + datetime.timedelta(days=rng.randrange(DAYS))
    flag = rng.choice([True, False, True, False, None])
    return (name, amount(rng), date, flag, words(rng, 40), index + 1)


def table_ok(path, records, record_bytes=RECORD_BYTES):
    """The table is whole: its header's count and lengths match its size
    (and its record length is record_bytes, unless that is None)."""
    try:
        with open(path, "rb") as f:
            head = f.read(12)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return False
    if len(head) < 12:
        return False
    count, header_len, record_len = struct.unpack("<IHH", head[4:12])
    return (count == records and (record_bytes is None or record_len == record_bytes)
            and size in (header_len + count * record_len, header_len + count * record_len + 1))


def write(path, records, seed, rewrite):
    import dbf  # python3-dbf

    rng = random.Random(seed)
    part = path[: -len(".dbf")] + ".part.dbf"
    for stale in (part, path[: -len(".dbf")] + ".copy.dbf"):
        if os.path.exists(stale):
            os.remove(stale)
    table = dbf.Table(part, FIELDS, dbf_type="db3", codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for i in range(records):
        table.append(record(rng, i))
        if rng.random() < 0.05:
            dbf.delete(table[-1])
    table.close()
    if not rewrite:
        os.replace(part, path)  # the table appears whole or not at all
        return
    # python3-dbf writes a record at a time, which leaves the file in the page
    # cache in small pieces that the kernel copies out at about half the
    # speed of a file written in large blocks, so `cat`, the floor of every
    # comparison, depends on how the table was written.  With --rewrite the
    # table is rewritten in large blocks, byte for byte, under a second
    # temporary name; by default it stays as python3-dbf wrote it.
    copy = path[: -len(".dbf")] + ".copy.dbf"
    with open(part, "rb") as src, open(copy, "wb") as dst:
        while True:
            block = src.read(1 << 20)
            if not block:
                break
            dst.write(block)
    os.remove(part)
    os.replace(copy, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cache_dir")
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--rewrite", action="store_true",
                        help="rewrite the table in large blocks once written (a faster floor for cat)")
    args = parser.parse_args()
    if args.records < 0:
        parser.error("--records must not be negative")

    os.makedirs(args.cache_dir, exist_ok=True)
    # The leading number changes whenever the contents made from a seed do.
    path = os.path.join(args.cache_dir, "pydbf2-%d-s%d%s.dbf" % (args.records, args.seed, "-rw" if args.rewrite else ""))
    if not table_ok(path, args.records):
        print("writing %s with python3-dbf" % path, file=sys.stderr)
        write(path, args.records, args.seed, args.rewrite)
        if not table_ok(path, args.records):
            sys.exit("make_python_table.py: %s does not have the size its header gives" % path)
    print(path)


if __name__ == "__main__":
    main()
