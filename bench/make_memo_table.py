#!/usr/bin/python3
"""Write a dBase III table whose records each grow into megabytes of memo
text, for measuring memory and time where memos dominate (the browser, the
workers of --jobs).

    bench/make_memo_table.py OUT.dbf [--records N] [--memos M] [--text BYTES]
                             [--distinct K]

Fields: ID N(6,0) and M memo fields MEMO1 .. MEMOM (3,000 records x 400
memo fields of 10,000 bytes by default: a 12 MB table whose every record
refers to 4 MB of text).  python3-dbf writes the header, the .dbt and the
first K records (8 by default), each memo its own text; the other records
copy the memo pointers of record (n - 1) mod K + 1, so that the memo file
stays K x M x BYTES long, and carry their own ID.  Run it with Debian's
interpreter (/usr/bin/python3), where python3-dbf is installed.
"""

import argparse
import os
import struct
import sys

import dbf


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--records", type=int, default=3000)
    p.add_argument("--memos", type=int, default=400)
    p.add_argument("--text", type=int, default=10000)
    p.add_argument("--distinct", type=int, default=8)
    a = p.parse_args()
    if not a.out.lower().endswith(".dbf"):
        sys.exit("make_memo_table.py: the table's name must end in .dbf")
    k = max(1, min(a.distinct, a.records))

    # python3-dbf stops at 255 fields; the header format itself does not.
    dbf.Db3Table._max_fields = max(dbf.Db3Table._max_fields, a.memos + 1)
    fields = "; ".join(["id N(6,0)"] + ["memo%d M" % (i + 1) for i in range(a.memos)])
    table = dbf.Table(a.out, fields, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    words = ("memo text of record %d field %d, line after line. " * 4).strip()
    for r in range(k):
        row = {"id": r + 1}
        for f in range(a.memos):
            line = words % ((r + 1, f + 1) * 4) + "\r\n"
            row["memo%d" % (f + 1)] = (line * (a.text // len(line) + 1))[: a.text]
        table.append(row)
    table.close()

    # The rest by copying bytes: python3-dbf would write every memo again.
    with open(a.out, "r+b") as f:
        head = f.read(32)
        header_len, record_len = struct.unpack("<HH", head[8:12])
        f.seek(header_len)
        first = [f.read(record_len) for _ in range(k)]
        f.seek(header_len + k * record_len)
        chunk = []
        for n in range(k + 1, a.records + 1):
            rec = bytearray(first[(n - 1) % k])
            rec[1:7] = ("%6d" % n).encode("ascii")
            chunk.append(bytes(rec))
        f.write(b"".join(chunk))
        f.write(b"\x1a")
        f.truncate()
        f.seek(4)
        f.write(struct.pack("<I", a.records))
    print(a.out)


if __name__ == "__main__":
    main()
