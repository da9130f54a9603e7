#!/usr/bin/env python3
"""Compares the field renderer with independent readers.

render_dump streams a table through the filter and prints what the
renderer shows for every record.  The same record, found by the position
its record break gives, is read with python3-dbfread (memo file included,
text kept as bytes) and, for the fixtures written by python3-dbf, with
python3-dbf too.  Compared: memo text (M), binary memo sizes (G, P, B),
dates (D), I, Y, T, and B as a double; the filter's own cells are the
business of the other reference test.

Allowed for, each where it applies:
  null-flags  dbfread does not read _NullFlags: where the renderer shows a
              nullable field as null, dbfread's value is not compared.
              python3-dbf reads the flags and is compared exactly.
  memo-cap    memo text longer than the renderer's cap is compared up to it.
  dbase4-over dbfread reads a dBase IV memo's stated length after the
              block's 8-byte head although that length counts the head, so
              it shows up to 8 bytes of what follows; the renderer stops at
              the stated length.
  no-memo     with no memo file the renderer keeps the filter's placeholder
              where dbfread gives None.
  dbase4-end  dbfread cuts dBase IV memo text at its first 0x1F byte (a
              filler some writers leave after the text); the renderer takes
              the block's stated length.  Compared up to that byte.
  nul-date    a date of NUL bytes is null to the renderer (as spaces and
              zeros are to both); dbfread calls it invalid.
Tables dbfread cannot open, dBase level 7 tables, and tables whose record
length is not 1 + the sum of the descriptors' one-byte lengths (or whose
lengths dbfread widens) are not compared.

Exit status 0 when all agree, 1 on a difference, 77 when dbfread is missing.
"""
import argparse
import datetime
import decimal
import glob
import json
import math
import os
import subprocess
import sys

try:
    import dbfread
    from dbfread.field_parser import FieldParser
    from dbfread.memo import BinaryMemo, find_memofile, open_memofile
except ImportError:
    system = '/usr/bin/python3'
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system) \
            and not os.environ.get('VS_DBS_REEXEC'):
        os.environ['VS_DBS_REEXEC'] = '1'
        os.execv(system, [system] + sys.argv)
    print('dbfread is not installed (Debian package python3-dbfread): skipped')
    sys.exit(77)

try:
    import dbf as pydbf
except ImportError:
    pydbf = None

COMPARED = set('DMGPIYTB')
BAD = object()


class Parser(FieldParser):
    """dbfread's parser, with a date that is not a date kept as its bytes
    and a memo that cannot be read marked instead of raised."""

    def parseD(self, field, data):
        try:
            return FieldParser.parseD(self, field, data)
        except ValueError:
            return bytes(data)

    def parseM(self, field, data):
        try:
            return FieldParser.parseM(self, field, data)
        except Exception:
            return BAD

    def parseG(self, field, data):
        try:
            return FieldParser.parseG(self, field, data)
        except Exception:
            return BAD

    parseP = parseG

    def parseB(self, field, data):
        try:
            return FieldParser.parseB(self, field, data)
        except Exception:
            return BAD


def dump(exe, library, table):
    p = subprocess.run([exe, library, table], capture_output=True, timeout=120)
    if p.returncode != 0:
        raise RuntimeError('render_dump failed on %s: %s' % (table, p.stderr.decode(errors='replace')))
    lines = p.stdout.decode('utf-8').splitlines()
    head = json.loads(lines[0])
    return head, [json.loads(l) for l in lines[1:]], p.stderr.decode(errors='replace')


def shown(cell):
    """The renderer's cell as bytes, None for null, or ('f', bytes) kept from the filter."""
    if cell is None:
        return None
    v = cell['v'].encode('latin-1')
    return v if cell['k'] == 't' else ('f', v)


def expect(ftype, flen, value, version):
    """What the renderer should show for dbfread's value: bytes, None, or a checker."""
    if value is BAD:
        return b'(bad memo)'
    if ftype == 'D':
        if value is None:
            return None
        if isinstance(value, bytes):
            return None if value.strip(b' 0\x00') == b'' else value  # nul-date
        return value.isoformat().encode()
        return value.isoformat().encode()
    if ftype == 'I':
        return str(value).encode()
    if ftype == 'Y':
        return lambda got: got is not None and decimal.Decimal(got.decode()) == value
    if ftype == 'T':
        return None if value is None else value.replace(microsecond=0).isoformat().encode()
    if ftype == 'B' and flen == 8:
        def same(got):
            if got is None:
                return False
            g = float(got.decode())
            return g == value or (math.isnan(g) and math.isnan(value))
        return same
    # Memo types.
    if value is None:
        return None
    name = {'G': 'OLE Field', 'P': 'Picture'}.get(ftype, 'Binary Data')
    if ftype != 'M' or isinstance(value, BinaryMemo):
        return ('(%s, %d bytes)' % (name, len(value))).encode()
    text = value.encode('latin-1')
    return text if text else None


def header_lengths(path):
    """The one-byte field lengths of the descriptors, as the filter takes them."""
    with open(path, 'rb') as f:
        h = f.read(65536)
    lengths, d = [], 32
    while d + 32 <= len(h) and h[d] != 0x0D:
        lengths.append(h[d + 16])
        d += 32
    return lengths


def header_flags(path):
    with open(path, 'rb') as f:
        h = f.read(65536)
    flags, d = [], 32
    while d + 32 <= len(h) and h[d] != 0x0D:
        flags.append(h[d + 18])
        d += 32
    return flags


def compare_table(args, path, problems, with_pydbf=False):
    try:
        table = dbfread.DBF(path, encoding='latin-1', ignore_missing_memofile=True, load=False)
    except Exception as e:
        return 'dbfread refuses it (%s)' % e.__class__.__name__
    version = table.header.dbversion
    if version in (0x04, 0x8C, 0x02):
        return 'level 7 or dBase II'
    fields = table.fields[:400]
    plain = header_lengths(path)
    if 1 + sum(plain) != table.header.recordlen or len(plain) != len(table.fields) or \
            any(f.length != n for f, n in zip(table.fields, plain)):
        return 'record length differs from the fields'
    if not any(f.type in COMPARED for f in fields):
        return 'no rendered field types'
    memofile = None
    if table.memofilename:
        memofile = open_memofile(table.memofilename, version)
    parser = Parser(table, memofile)
    has_flags = any(f.type == '0' for f in fields)
    flags = header_flags(path)
    head, records, notes = dump(args.dump, args.library, path)
    py_rows = None
    if with_pydbf and pydbf is not None:
        t = pydbf.Table(path)
        t.open()
        py_rows = [list(r) for r in t]
        t.close()
    cap_hits = 0
    with open(path, 'rb') as f:
        data = f.read()
    hl, rl = table.header.headerlen, table.header.recordlen
    compared = 0
    for n, rec in enumerate(records):
        pos = rec['pos']
        raw = data[pos:pos + rl - 1]
        if len(raw) < rl - 1:
            continue  # cut records: the unit tests' business
        at = 0
        for i, field in enumerate(fields):
            chunk = raw[at:at + field.length]
            at += field.length
            if field.type not in COMPARED or i >= len(rec['cells']):
                continue
            got = shown(rec['cells'][i])
            if field.type in 'MGPB' and not (field.type == 'B' and field.length == 8) and memofile is None:
                if not isinstance(got, tuple) and got is not None:
                    problems.append('%s: record at %d, field %s: no memo file, renderer %r'
                                    % (os.path.basename(path), rec['pos'], field.name, got))
                continue  # no-memo: the filter's placeholder stays
            nullable = has_flags and i < len(flags) and flags[i] & 0x02
            if got is None and nullable:
                continue  # null-flags
            want = expect(field.type, field.length, parser.parse(field, chunk), version)
            where = '%s: record at %d, field %s (%s)' % (os.path.basename(path), pos, field.name, field.type)
            compared += 1
            if callable(want):
                if not want(got):
                    problems.append('%s: dbfread %r, renderer %r' % (where, parser.parse(field, chunk), got))
                continue
            if isinstance(want, bytes) and isinstance(got, bytes) and field.type == 'M':
                if len(got) < len(want) and want.startswith(got) and len(got) >= 4096:
                    cap_hits += 1  # memo-cap
                    continue
                if version in (0x8B, 0x7B, 0xCB) and got.split(b'\x1f', 1)[0] == want:
                    continue  # dbase4-end
                if version in (0x8B, 0x7B, 0xCB) and want.startswith(got) and len(want) - len(got) <= 8:
                    continue  # dbase4-over
            if got != want:
                problems.append('%s: dbfread %r, renderer %r' % (where, want, got))
        if py_rows is not None and n < len(py_rows):
            check_pydbf(path, pos, fields, py_rows[n], rec['cells'], problems)
    return 'compared %d cells in %d records%s' % (compared, len(records), ', %d memos at the cap' % cap_hits if cap_hits else '')


def check_pydbf(path, pos, fields, row, cells, problems):
    """python3-dbf's values (it reads the null flags) against the renderer."""
    user = [f for f in fields if f.type != '0']
    visible = [c for f, c in zip(fields, cells) if f.type != '0']
    for f, value, cell in zip(user, row, visible):
        if f.type not in COMPARED:
            continue
        got = shown(cell)
        where = '%s (python3-dbf): record at %d, field %s' % (os.path.basename(path), pos, f.name)
        if value is None or type(value).__name__ == 'NullType':
            if got is not None:
                problems.append('%s: null, renderer %r' % (where, got))
            continue
        if f.type == 'D':
            want = value.isoformat().encode() if value else None
        elif f.type == 'T':
            want = value.replace(microsecond=0).isoformat().encode() if value else None
        elif f.type == 'I':
            want = str(value).encode()
        elif f.type == 'Y':
            ok = got is not None and decimal.Decimal(got.decode()) == value
            if not ok:
                problems.append('%s: %r, renderer %r' % (where, value, got))
            continue
        elif f.type == 'B':
            if got is None or float(got.decode()) != value:
                problems.append('%s: %r, renderer %r' % (where, value, got))
            continue
        elif f.type == 'M':
            want = value.encode('cp1252') if value else None
            if want and got and len(got) < len(want) and want.startswith(got):
                continue
        else:  # G, P: binary; python3-dbf gives b'' for no block and for an empty one
            want = ('(%s, %d bytes)' % ({'G': 'OLE Field', 'P': 'Picture'}[f.type], len(value))).encode()
            if value == b'' and got is None:
                continue
        if got != want:
            problems.append('%s: %r, renderer %r' % (where, want, got))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dump', required=True)
    ap.add_argument('--library', required=True)
    ap.add_argument('--fixtures', required=True)
    ap.add_argument('--corpus')
    ap.add_argument('-v', action='store_true')
    args = ap.parse_args()
    problems = []
    tables = [(p, True) for p in sorted(glob.glob(os.path.join(args.fixtures, '*.dbf')))]
    if args.corpus and os.path.isdir(args.corpus):
        tables += [(p, False) for p in sorted(glob.glob(os.path.join(args.corpus, '*', '*')))
                   if p.lower().endswith('.dbf')]
    for path, fixture in tables:
        before = len(problems)
        outcome = compare_table(args, path, problems, with_pydbf=fixture)
        if args.v or len(problems) > before:
            print('%s: %s' % (os.path.relpath(path, os.path.dirname(path) + '/..'), outcome))
    for p in problems[:60]:
        print('DIFF', p if len(p) < 600 else p[:600] + '...')
    print('%d tables, %d differences' % (len(tables), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
