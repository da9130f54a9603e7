#!/usr/bin/env python3
"""Compares the filter's cells with an independent reader, dbfread.

Every table of the corpus is streamed through the filter by dump_cells and
read by dbfread in raw mode (no decoding, no memo files).  dbfread's raw
field bytes are mapped to the cell texts the filter makes (character fields
trimmed at the end, numbers at the front, dates as MM/DD/YY, the logical
words, the placeholders, other types' bytes unchanged, a null cell for an
empty text, the text ending at its first NUL as a host sees it) and the two
are compared cell for cell.

The two readers differ by design in a few ways.  Each difference is named
below, found in the table's own bytes, and allowed for only where it
applies; everything else must match exactly.

  header-count   dbfread ignores the header's record count and reads to the
                 end of the file; the filter streams the records the header
                 counts (bounded by those the file holds).  dbfread's records
                 past the count are not compared.
  odd-flags      the filter takes every record whose flag is not "*" as
                 live; dbfread takes only " " as live, skips other flags and
                 stops at a flag of 0x1A.  Records with other flags are not
                 compared, nor anything after a 0x1A flag.
  cut-short      a record cut short by the end of the file: the filter reads
                 each missing byte as 255, dbfread gives the bytes there are.
                 dbfread's bytes are completed with 255 before mapping.
  header-room    the header length leaves room for more 32-byte descriptors
                 than come before the 0x0D that ends them (the 263-byte
                 back-link area of Visual FoxPro tables, or spare header
                 bytes): the filter takes the field count from the header
                 length, so it shows a column for each of those slots too,
                 and they are left out of the comparison.  When they all
                 read as length 0 the records still line up; when the
                 back-link area holds a path, the slot that starts with the
                 0x0D takes the path's bytes as a field and the records no
                 longer line up (see below).

Tables the two cannot be compared on record by record, each for a reason
found in its bytes:

  header-path    header-room whose extra slots do not all read as length 0:
                 the filter's fields run on past the record, so only the
                 first record's real fields are compared.

  long-char      a character field with a non-zero decimal count: dbfread
                 takes length + 256 * decimals (a FoxPro and Clipper
                 extension), the filter's field length is the one byte, so
                 its fields and records do not line up with dbfread's.  Only
                 the first record's fields before that field are compared.
  record-length  the record length is not 1 + the sum of the field lengths:
                 both read live records' fields back to back, but they step
                 over deleted records differently, the filter by the record
                 length from the record's position, dbfread by the record
                 length from where it stands.  Only the first record is
                 compared.
  level-7        dBase level 7 tables (version 0x04, 0x8C) have 48-byte
                 descriptors from offset 68; the filter reads the 32-byte
                 descriptors of the dBase III/IV/V layout.
  refused        dbfread refuses the table (an unknown field type, a logical
                 field whose length is not 1, descriptors that run past the
                 header).  The filter must still stream it to the end.

Exit status: 0 when everything agrees, 1 on a difference, 77 when dbfread
or the corpus is missing.
"""

import argparse
import json
import os
import subprocess
import sys

try:
    import dbfread
except ImportError:
    # Debian's package goes to the system interpreter, which may not be the
    # first python3 on PATH.
    system = '/usr/bin/python3'
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) \
            and not os.environ.get('VS_DBS_REEXEC'):
        os.environ['VS_DBS_REEXEC'] = '1'
        os.execv(system, [system] + sys.argv)
    print('dbfread is not installed (Debian package python3-dbfread): skipped')
    sys.exit(77)

LOGICAL = {b'Y': b'YES', b'y': b'YES', b'T': b'TRUE', b't': b'TRUE',
           b'N': b'NO', b'n': b'NO', b'F': b'FALSE', b'f': b'FALSE', b' ': b'FALSE'}
PLACEHOLDER = {'M': b'(Memo File)', 'G': b'(OLE Field)', 'B': b'(Binary Data)'}


def cell_text(ftype, raw):
    """The cell a host gets for a field of type `ftype` holding `raw`."""
    if ftype in PLACEHOLDER:
        text = PLACEHOLDER[ftype]
    elif ftype == 'C':
        text = raw.rstrip(b' ')
    elif ftype in ('N', 'F'):
        text = raw.lstrip(b' ')
    elif ftype == 'D':
        # A field shorter than eight bytes shows spaces where bytes are missing.
        r = raw.ljust(8, b' ')
        text = r[4:6] + b'/' + r[6:8] + b'/' + r[2:4]
    elif ftype == 'L':
        first = next((bytes([c]) for c in raw if c != 0x20), b' ')
        text = LOGICAL.get(first, b'UNKNOWN')
    else:
        text = raw
    if not text:
        return None
    return text.split(b'\0')[0].decode('latin-1')


class Table:
    """What the table's own bytes say, read here without either reader."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            self.bytes = f.read()
        b = self.bytes
        self.version = b[0] if b else 0
        self.count = int.from_bytes(b[4:8], 'little') if len(b) >= 8 else 0
        self.header_length = int.from_bytes(b[8:10], 'little') if len(b) >= 10 else 0
        self.record_length = int.from_bytes(b[10:12], 'little') if len(b) >= 12 else 0
        self.slots = self.header_length // 32 - 1

    def descriptor(self, i):
        return self.bytes[32 + 32 * i:64 + 32 * i]

    def flag(self, position):
        """Flag of the record whose record position is `position`."""
        return self.bytes[position - 1] if position - 1 < len(self.bytes) else None

    def records_in_file(self):
        body = len(self.bytes) - self.header_length
        if self.record_length == 0 or body <= 0:
            return 0
        return (body + self.record_length - 1) // self.record_length


def run_filter(dump, path):
    out = subprocess.run([dump, path], capture_output=True, text=True, check=False)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    if out.returncode != 0 or not lines or 'end' not in lines[-1]:
        raise RuntimeError('the filter did not stream %s to the end (exit %d)' % (path, out.returncode))
    return lines[0], [line for line in lines[1:] if 'pos' in line]


def compare(path, dump):
    """Returns (rules applied, list of differences)."""
    t = Table(path)
    head, records = run_filter(dump, path)
    columns = head['columns']
    rules = []
    diffs = []

    if t.version in (0x04, 0x8C):
        return ['level-7'], []
    try:
        table = dbfread.DBF(path, raw=True, encoding='latin-1', ignore_missing_memofile=True,
                            recfactory=None, char_decode_errors='replace')
        fields = table.fields
        theirs_all = list(table)
    except Exception as e:  # dbfread refuses what it does not know
        return ['refused (%s)' % e], []

    n = len(fields)
    if len(columns) < n or (len(columns) > n and t.descriptor(n)[:1] != b'\r'):
        diffs.append('the filter shows %d columns, dbfread %d' % (len(columns), n))
        return rules, diffs
    for i, f in enumerate(fields):
        if columns[i] != f.name.split('\0')[0]:
            diffs.append('column %d: %r, dbfread %r' % (i, columns[i], f.name))

    def first_record_only(upto):
        # Only the first record lines up, up to field `upto`.
        if records and theirs_all:
            ours = records[0]['cells'][:upto]
            want = [cell_text(f.type, v) for f, (_, v) in zip(fields[:upto], theirs_all[0])]
            if ours != want:
                diffs.append('first record: filter %r, dbfread %r' % (ours, want))
        return rules, diffs

    # header-room: descriptor slots after the terminator.
    if len(columns) > n:
        if all(t.descriptor(i)[16] == 0 for i in range(n, len(columns))):
            rules.append('header-room')
        else:
            rules.append('header-path')
            return first_record_only(n)
    long_char = [i for i, f in enumerate(fields) if f.type == 'C' and t.descriptor(i)[17] != 0]
    if long_char:
        rules.append('long-char')
        return first_record_only(long_char[0])
    if t.record_length != 1 + sum(f.length for f in fields):
        rules.append('record-length')
        return first_record_only(n)

    # The records each reader takes as live, in file order.  For the
    # filter, each delivered record's flag is read from the file.
    ours = []
    for r in records:
        flag = t.flag(r['pos'])
        if flag == 0x1A:
            if 'odd-flags' not in rules:
                rules.append('odd-flags')
            break  # dbfread stops here
        if flag != 0x20:
            if 'odd-flags' not in rules:
                rules.append('odd-flags')
            continue
        ours.append(r)
    counted = min(t.count, t.records_in_file())
    live_in_count = sum(1 for k in range(counted)
                        if t.flag(t.header_length + k * t.record_length + 1) == 0x20)
    theirs = theirs_all
    if len(theirs) > live_in_count and t.count < t.records_in_file():
        rules.append('header-count')
        theirs = theirs[:live_in_count]

    if len(ours) != len(theirs):
        diffs.append('the filter gives %d live records, dbfread %d' % (len(ours), len(theirs)))
    compare.records += min(len(ours), len(theirs))
    for r, values in zip(ours, theirs):
        raws = []
        for f, (_, v) in zip(fields, values):
            if len(v) < f.length:
                if 'cut-short' not in rules:
                    rules.append('cut-short')
                v = v + b'\xff' * (f.length - len(v))
            raws.append(v)
        want = [cell_text(f.type, v) for f, v in zip(fields, raws)]
        got = r['cells'][:n]
        for i, (a, b) in enumerate(zip(got, want)):
            if a != b:
                diffs.append('record at %d, %s (%s): filter %r, dbfread %r'
                             % (r['pos'], fields[i].name, fields[i].type, a, b))
        if len(diffs) > 10:
            break
    return rules, diffs


compare.records = 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dump', required=True)
    ap.add_argument('--corpus', required=True)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print('no corpus at %s: skipped' % args.corpus)
        return 77

    paths = []
    for root, _, files in os.walk(args.corpus):
        paths += [os.path.join(root, f) for f in files if f.lower().endswith('.dbf')]
    failed = 0
    exact = 0
    for path in sorted(paths):
        name = os.path.relpath(path, args.corpus)
        try:
            rules, diffs = compare(path, args.dump)
        except RuntimeError as e:
            rules, diffs = [], [str(e)]
        if not rules and not diffs:
            exact += 1
        print('%-55s %s%s' % (name, 'DIFFERS' if diffs else 'ok', (' [' + ', '.join(rules) + ']') if rules else ''))
        for d in diffs:
            print('    ' + d)
        failed += bool(diffs)
    print('%d tables: %d identical, %d with explained differences, %d differ; %d records compared'
          % (len(paths), exact, len(paths) - exact - failed, failed, compare.records))
    if compare.records == 0:
        print('no record was compared')
        return 1
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
