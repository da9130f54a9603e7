#!/usr/bin/python3
"""Write a dBase III table whose records grow into megabytes of memo text,
for measuring dbfview's memory with --jobs.

    bench/make_memo_table.py OUT.dbf [--records N] [--memos M] [--text BYTES]

Fields: id N(8,0), then M memo fields (10-byte block numbers).  python3-dbf
writes the memo file (OUT.dbt) and a first record of id and up to 200 memos
(it takes no more fields), whose memos hold BYTES of text each; the header's
memo field descriptor is repeated for M fields, and each record is the
first one's memo pointers, cycled to M, with its own id.  Every record points
at the same memo blocks, so the
table stays small (3,000 records x 399 memos, with the id the 400 fields a table may have, is 12 MB, its memo file 4.8 MB)
while each record prints as M x BYTES of text.  Run it with Debian's
interpreter (/usr/bin/python3), where python3-dbf is installed.
"""

import argparse
import os
import struct

import dbf


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out")
    p.add_argument("--records", type=int, default=3000)
    p.add_argument("--memos", type=int, default=399)
    p.add_argument("--text", type=int, default=12000)
    a = p.parse_args()

    base = os.path.splitext(a.out)[0]
    for ext in (".dbf", ".dbt", ".DBT"):
        if os.path.exists(base + ext):
            os.remove(base + ext)
    written = min(a.memos, 200)
    fields = "; ".join(["id N(8,0)"] + ["m%03d M" % i for i in range(written)])
    table = dbf.Table(base + ".dbf", fields, dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    line = "memo text, the same in every record; " * (a.text // 37 + 1)
    table.append(tuple([0] + [("%03d " % i + line)[: a.text] for i in range(written)]))
    table.close()

    with open(base + ".dbf", "rb") as f:
        data = f.read()
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    first = data[header_length : header_length + record_length]
    pointers = [first[9 + 10 * i : 19 + 10 * i] for i in range(written)]
    memo_descriptor = bytearray(data[64:96])  # the first memo field's
    descriptors = data[32:64]
    for i in range(a.memos):
        memo_descriptor[0:11] = ("M%03d" % i).encode().ljust(11, b"\0")
        descriptors += bytes(memo_descriptor)
    header = bytearray(data[:32]) + descriptors + b"\r"
    struct.pack_into("<IHH", header, 4, a.records, len(header), 9 + 10 * a.memos)
    body = b"".join(pointers[i % written] for i in range(a.memos))
    with open(base + ".dbf", "wb") as f:
        f.write(header)
        for n in range(a.records):
            f.write(b" " + ("%8d" % (n + 1)).encode() + body)
        f.write(b"\x1a")
    print(base + ".dbf")


if __name__ == "__main__":
    main()
