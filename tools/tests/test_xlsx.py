#!/usr/bin/env python3
"""dbfview --format xlsx, read back by openpyxl and by LibreOffice.

Each table is written twice by dbfview, as JSON Lines (`-f jsonl`, checked
cell for cell against dbfread by jsonl_vs_dbfread) and as a workbook, both
with --deleted and --record-positions, and every cell of the workbook is
compared with its JSON value, by the column's kind (`--columns`):

  null                    an empty cell
  true / false            a boolean cell
  a number                a number cell, the same double (or that double
                          printed to 16 significant digits, as the library
                          prints numbers); its format "0", or "0.00" for
                          two decimals (the field's, or the number's own
                          when it has more), General with an exponent; a
                          number no double holds (1e999): its text
  a date, a datetime      a date cell, "yyyy-mm-dd" ("yyyy-mm-dd hh:mm:ss"),
                          from 1900-03-01 to 9999-12-31; else its ISO text
  any other string        the text, "" as an empty cell, cut to Excel's
                          32,767 UTF-16 units a cell

The tables: the sample, the python3-dbf fixtures, a few corpus tables and
a hostile one made here (garbage numbers, overflow stars, impossible and
early dates, text that looks like a number, a formula or an escape, long
memo text, 255 columns).  Besides: the header row bold and frozen, column
widths, sheet names, a table past a sheet's rows continued on a second
sheet, an existing file replaced and one kept when a run is cut short,
and CSV's --bom.

    test_xlsx.py --dbfview BIN --source DIR --corpus DIR [unittest arguments]
    test_xlsx.py ... --libreoffice     # the LibreOffice reading alone

Exits 77 (skipped) without openpyxl, or for --libreoffice without soffice.
"""
import argparse
import csv
import datetime
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

try:
    import openpyxl
except ImportError:
    print('openpyxl is missing (Debian: python3-openpyxl): skipped')
    sys.exit(77)

ARGS = None
SHEET_ROWS = 1048576  # a sheet's rows, the header's included
CELL_UNITS = 32767


def dbfview(*args, check=True):
    r = subprocess.run([ARGS.dbfview, *args], capture_output=True)
    if check and r.returncode != 0:
        raise AssertionError(f'dbfview {" ".join(args)}: exit {r.returncode}: {r.stderr.decode(errors="replace")}')
    return r


# ---- tables ---------------------------------------------------------------

def write_dbf(path, fields, rows, memos=None):
    """A dBase III table (0x03, or 0x83 with a .dbt of 512-byte blocks).
    fields: (name, type, length, decimals); rows: dicts of name -> bytes,
    missing ones blank; memos: name -> text (bytes) for M fields, by row."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    version = 0x83 if memos else 0x03
    out = bytearray(struct.pack('<BBBBIHH20x', version, 124, 1, 2, len(rows), header_length, record_length))
    for name, kind, length, decimals in fields:
        out += struct.pack('<11sc4xBB14x', name.encode(), kind.encode(), length, decimals)
    out += b'\r'
    body = b''  # the memo blocks after block 0, the header
    for row in rows:
        out += b' '
        for name, kind, length, _ in fields:
            value = row.get(name, b'')
            if kind == 'M' and value:
                number = 1 + len(body) // 512
                text = value + b'\x1a\x1a'
                body += text + b'\0' * (-len(text) % 512)
                value = str(number).rjust(length).encode()
            out += value.ljust(length)[:length]
    out += b'\x1a'
    with open(path, 'wb') as f:
        f.write(out)
    if memos:
        head = struct.pack('<I', 1 + len(body) // 512).ljust(512, b'\0')
        with open(os.path.splitext(path)[0] + '.dbt', 'wb') as f:
            f.write(head + body)


# One record a case; the fillers make 255 fields.
HOSTILE_FIELDS = [('TXT', 'C', 80, 0), ('NUM', 'N', 10, 2), ('BIG', 'N', 20, 0), ('FLT', 'F', 12, 3),
                  ('DAT', 'D', 8, 0), ('LOG', 'L', 1, 0), ('MEM', 'M', 10, 0)]
HOSTILE_FIELDS += [(f'F{i:03}', 'C', 1, 0) for i in range(len(HOSTILE_FIELDS), 255)]
HOSTILE_ROWS = [
    {'TXT': b'0001', 'NUM': b'12a.5', 'BIG': b'12345678901234567890', 'FLT': b'1e999', 'DAT': b'20230230',
     'LOG': b'T', 'MEM': b'a' * 40000, 'F010': b'x'},
    {'TXT': b'say "hi", ok', 'NUM': b'*****', 'BIG': b'-0', 'FLT': b'1.5E-3', 'DAT': b'00000000', 'LOG': b'f',
     'MEM': '\U0001F600'.encode() * 16400},
    {'TXT': b'_x0041_ and _x00', 'NUM': b'  -0.50', 'FLT': b'*', 'DAT': b'18991231', 'LOG': b'?',
     'MEM': b'line 1\r\nline 2\ttab \x01 ctl'},
    {'TXT': b'=1+1', 'NUM': b'    12.345', 'BIG': b'9007199254740993', 'FLT': b'0.1', 'DAT': b'19000115',
     'LOG': b'X'},
    {'TXT': b'  lead', 'NUM': b'1,5', 'BIG': b'007', 'DAT': b'19000301', 'LOG': b'Y'},
    {'TXT': '\u00e9 \u00fc \u20ac'.encode(), 'NUM': b'.5', 'DAT': b'99991231', 'LOG': b' ', 'F254': b'z'},
    {'DAT': b'20240229', 'NUM': b'5.'},
]


def make_hostile(folder):
    path = os.path.join(folder, 'hostile.dbf')
    write_dbf(path, HOSTILE_FIELDS, HOSTILE_ROWS, memos=True)
    with open(os.path.join(folder, 'hostile.cpg'), 'w') as f:
        f.write('UTF-8')
    return path


def make_counted(path, records):
    """A table of one N(7,0) field holding each record's number."""
    header = struct.pack('<BBBBIHH20x', 0x03, 124, 1, 2, records, 65, 8)
    header += struct.pack('<11sc4xBB14x', b'N', b'N', 7, 0) + b'\r'
    with open(path, 'wb') as f:
        f.write(header)
        f.write(b''.join(b' %7d' % i for i in range(1, records + 1)))
        f.write(b'\x1a')


# ---- what a cell should hold ----------------------------------------------

ESCAPE = re.compile(r'_x([0-9A-Fa-f]{4})_')


def unescape(s):
    """Text as a workbook means it: _xHHHH_ is the character U+HHHH
    (openpyxl leaves the escapes as they are)."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), s) if isinstance(s, str) else s


MARK_ROOM = 64


def excel_cut(s):
    """The text a cell keeps: at most 32,767 UTF-16 units (Excel's count),
    and at most 32,767 characters as the writing library is given them,
    where a NUL, and the underscore of a literal _xHHHH_, go escaped as
    seven (_x0000_, _x005F_).  A longer text keeps what leaves room for a
    mark of MARK_ROOM and ends in that mark."""
    units = given = 0
    keep = 0
    for k, ch in enumerate(s):
        if units <= CELL_UNITS - MARK_ROOM and given <= CELL_UNITS - MARK_ROOM:
            keep = k
        units += 2 if ord(ch) > 0xFFFF else 1
        given += 7 if ch == '\0' or (ch == '_' and ESCAPE.match(s, k)) else 1
        if units > CELL_UNITS or given > CELL_UNITS:
            return s[:keep] + f'\u2026 (cut to fit a cell at {keep} characters of {len(s)})'
    return s


def decimals_of(text):
    return len(text) - text.index('.') - 1 if '.' in text else 0


def number_format(text, field_decimals):
    if 'e' in text.lower():
        return 'General'
    d = max(field_decimals, decimals_of(text))
    return '0.' + '0' * d if d else '0'


def as_date(text, with_time):
    """The datetime a date cell holds, or None when it is written as text."""
    year = int(text.split('-', 1)[0]) if text[:1] != '-' else -1
    if year < 1900 or year > 9999 or text[:7] in ('1900-01', '1900-02'):
        return None
    return datetime.datetime.fromisoformat(text) if with_time else datetime.datetime.fromisoformat(text[:10])


class Table:
    """A table as dbfview gives it: its columns (with kinds) and its rows of
    JSON values, numbers kept as their text."""

    def __init__(self, path, extra=()):
        self.path, self.extra = path, list(extra)
        lines = dbfview('-f', 'jsonl', '-c', *self.extra, path).stdout.decode().splitlines()
        self.columns = [{'name': '_position', 'kind': 'integer', 'decimals': 0, 'type': ''},
                        {'name': '_deleted', 'kind': 'logical', 'decimals': 0, 'type': ''}]
        self.columns += [json.loads(l) for l in lines]
        text = dbfview('-f', 'jsonl', '-d', '-p', '-j', '1', *self.extra, path).stdout.decode()
        keep = lambda s: ('number', s)  # noqa: E731
        self.rows = [list(json.loads(l, parse_float=keep, parse_int=keep).values()) for l in text.splitlines()]

    def workbook(self, out):
        r = dbfview('-f', 'xlsx', '-o', out, '-d', '-p', *self.extra, self.path)
        return openpyxl.load_workbook(out), r.stderr.decode()


class Mismatches:
    def __init__(self, where):
        self.where, self.found = where, []

    def add(self, row, col, what):
        if len(self.found) < 20:
            self.found.append(f'{self.where}: row {row + 2}, column {col + 1}: {what}')


def compare_cell(m, r, i, column, want, cell):
    got = cell.value
    kind = column['kind']
    if want is None or want == '':
        if got is not None:
            m.add(r, i, f'{got!r} for an empty cell')
        return
    if isinstance(want, bool):
        if got is not want:
            m.add(r, i, f'{got!r} for {want}')
        return
    if isinstance(want, tuple):  # a number, as its text
        text = want[1]
        v = float(text)
        if v in (float('inf'), float('-inf')):
            if got != text:
                m.add(r, i, f'{got!r} for the text of {text}')
            return
        if isinstance(got, bool) or not isinstance(got, (int, float)) or \
                float(got) not in (v, float(f'{v:.16g}')):
            m.add(r, i, f'{got!r} for the number {text}')
        decimals = 4 if column['type'] == 'Y' else column['decimals']
        if cell.number_format != number_format(text, decimals):
            m.add(r, i, f'format {cell.number_format!r} for {text}')
        return
    if kind in ('date', 'datetime'):
        date = as_date(want, kind == 'datetime')
        if date is None:
            if got != want:
                m.add(r, i, f'{got!r} for the text {want!r}')
        elif got != date:
            m.add(r, i, f'{got!r} for the date {want}')
        elif cell.number_format != ('yyyy-mm-dd hh:mm:ss' if kind == 'datetime' else 'yyyy-mm-dd'):
            m.add(r, i, f'format {cell.number_format!r} for a {kind}')
        return
    if unescape(got) != excel_cut(want):
        m.add(r, i, f'{str(got)[:60]!r} for {want[:60]!r}')


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


# ---- the tests ------------------------------------------------------------

class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='xlsx-test-')

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def out(self, name='t.xlsx'):
        return os.path.join(self.tmp, name)


def value_tables(folder):
    """(label, path, extra options) of every table the values are compared on."""
    src = ARGS.source
    tables = [('sample', os.path.join(src, 'samples', 'staff.dbf'), [])]
    fixtures = os.path.join(src, 'host', 'tests', 'fixtures')
    tables += [(n, os.path.join(fixtures, n), []) for n in sorted(os.listdir(fixtures)) if n.endswith('.dbf')]
    tables.append(('hostile', make_hostile(folder), []))
    # Memo text past a cell's room (vfp IMAGE), every binary type, a wide
    # table with datetimes, a code page of its own over 3,416 records.
    for name in ('php-xbase/vfp.dbf', 'javadbf/numbers2.dbf', 'ruby-dbf/dbase_30.dbf',
                 'dbfdatareader/INNAKLKVT20180904.dbf', 'dbfdatareader/foxpro_currency_01.dbf'):
        path = os.path.join(ARGS.corpus, name)
        if os.path.exists(path):
            tables.append((name, path, []))
    return tables


class Values(Base):
    def test_cells_match_json_lines(self):
        tables = value_tables(self.tmp)
        self.assertGreaterEqual(len(tables), 6, 'the fixtures are missing')
        if not any('/' in label for label, _, _ in tables):
            print(f'note: no corpus at {ARGS.corpus}: its tables are not compared', file=sys.stderr)
        for label, path, extra in tables:
            with self.subTest(table=label):
                t = Table(path, extra)
                wb, _ = t.workbook(self.out(os.path.basename(path) + '.xlsx'))
                ws = wb.worksheets[0]
                rows = list(ws.iter_rows())
                names = [c.value for c in rows[0]]
                self.assertEqual(names, [c['name'] for c in t.columns])
                self.assertEqual(len(rows) - 1, len(t.rows))
                m = Mismatches(label)
                for r, (want, got) in enumerate(zip(t.rows, rows[1:])):
                    got = list(got) + [None] * (len(want) - len(got))
                    for i, (column, w) in enumerate(zip(t.columns, want)):
                        if got[i] is None:
                            if w not in (None, ''):
                                m.add(r, i, f'missing cell for {w!r}')
                            continue
                        compare_cell(m, r, i, column, w, got[i])
                self.assertEqual(m.found, [])

    def test_hostile_cells(self):
        """What the hostile table's cells must be, stated outright (the
        comparison above would pass a wrong JSON value too)."""
        wb, notes = Table(make_hostile(self.tmp)).workbook(self.out())
        ws = wb.worksheets[0]
        cols = {c.value: c.column for c in ws[1]}
        self.assertEqual(len(cols), 2 + 255)

        def at(row, name):
            return ws.cell(row=row + 2, column=cols[name]).value
        cases = [
            (0, 'TXT', '0001'), (0, 'NUM', None), (0, 'BIG', 12345678901234567890), (0, 'FLT', '1e999'),
            (0, 'DAT', None), (0, 'LOG', True), (0, 'MEM', 'a' * 32703 + '\u2026 (cut to fit a cell at 32703 characters of 40000)'),
            (1, 'TXT', 'say "hi", ok'), (1, 'NUM', None), (1, 'BIG', 0), (1, 'FLT', 0.0015), (1, 'DAT', None),
            (1, 'LOG', False), (1, 'MEM', excel_cut('\U0001F600' * 16400)),
            (2, 'TXT', '_x0041_ and _x00'), (2, 'NUM', -0.5), (2, 'FLT', None), (2, 'DAT', '1899-12-31'),
            (2, 'LOG', None), (2, 'MEM', 'line 1\r\nline 2\ttab \x01 ctl'),
            (3, 'TXT', '=1+1'), (3, 'NUM', 12.345), (3, 'FLT', 0.1), (3, 'DAT', '1900-01-15'), (3, 'LOG', None),
            (4, 'TXT', '  lead'), (4, 'NUM', None), (4, 'BIG', 7), (4, 'DAT', datetime.datetime(1900, 3, 1)),
            (4, 'LOG', True),
            (5, 'TXT', '\u00e9 \u00fc \u20ac'), (5, 'NUM', 0.5), (5, 'DAT', datetime.datetime(9999, 12, 31)),
            (5, 'LOG', None), (5, 'F254', 'z'),
            (6, 'DAT', datetime.datetime(2024, 2, 29)), (6, 'NUM', 5),
        ]
        for row, name, want in cases:
            with self.subTest(row=row, column=name):
                got = unescape(at(row, name))
                if isinstance(want, (int, float)) and not isinstance(want, bool):
                    self.assertTrue(isinstance(got, (int, float)) and not isinstance(got, bool), repr(got))
                    self.assertIn(float(got), (float(want), float(f'{float(want):.16g}')))
                else:
                    self.assertIs(type(got), type(want), repr(got))
                    self.assertEqual(got, want)
        self.assertEqual(ws.cell(row=2 + 2, column=cols['NUM']).number_format, '0.00')
        self.assertEqual(ws.cell(row=3 + 2, column=cols['NUM']).number_format, '0.000')
        self.assertEqual(ws.cell(row=1 + 2, column=cols['FLT']).number_format, 'General')
        cut = [n for n in notes.splitlines() if 'characters a cell holds' in n]
        self.assertEqual(len(cut), 1, notes)
        self.assertIn('2 cells hold more than the 32767 characters', cut[0])
        self.assertIn('column MEM, row 2 ', cut[0])


class Workbook(Base):
    def test_header_bold_frozen_and_widths(self):
        t = Table(os.path.join(ARGS.source, 'samples', 'staff.dbf'))
        wb, _ = t.workbook(self.out())
        ws = wb.worksheets[0]
        self.assertEqual(wb.sheetnames, ['staff'])
        self.assertEqual(ws.freeze_panes, 'A2')
        self.assertTrue(all(c.font.b for c in ws[1]))
        self.assertFalse(any(c.font.b for c in ws[2]))
        widths = {c.value: ws.column_dimensions[c.column_letter].width for c in ws[1]}
        # The field's width (at least the name's) and a character of room,
        # plus Excel's own padding.
        self.assertAlmostEqual(widths['SALARY'], 9 + 1 + 0.71, delta=0.01)  # N(9,2)
        self.assertAlmostEqual(widths['_deleted'], 8 + 1 + 0.71, delta=0.01)
        wb, _ = Table(make_hostile(self.tmp)).workbook(self.out('h.xlsx'))
        ws = wb.worksheets[0]
        self.assertAlmostEqual(ws.column_dimensions['C'].width, 60 + 1 + 0.71, delta=0.01)  # TXT, C(80): capped

    def test_sheet_names(self):
        staff = os.path.join(ARGS.source, 'samples', 'staff.dbf')
        cases = [
            ([], 'staff'),
            (['--table', 'a:b/c*d?e[f]g\\h'], 'a_b_c_d_e_f_g_h'),
            (['--table', "'quoted'"], '_quoted_'),
            (['--table', 'x' * 40], 'x' * 31),
            (['--table', '\u00e9' * 40], '\u00e9' * 31),
            (['--table', 'History'], 'Histor_'),
        ]
        for extra, want in cases:
            with self.subTest(table=extra):
                dbfview('-f', 'xlsx', '-o', self.out(), *extra, staff)
                self.assertEqual(openpyxl.load_workbook(self.out(), read_only=True).sheetnames, [want])

    def test_existing_file_replaced_and_kept_when_cut_short(self):
        staff = os.path.join(ARGS.source, 'samples', 'staff.dbf')
        out = self.out()
        with open(out, 'w') as f:
            f.write('not a workbook')
        dbfview('-f', 'xlsx', '-o', out, staff)
        self.assertEqual(openpyxl.load_workbook(out).worksheets[0]['A2'].value, 'Jos\u00e9 N\u00fa\u00f1ez')
        self.assertFalse(os.path.exists(out + '.tmp'))
        # A run killed midway leaves the file as it was.
        big = os.path.join(self.tmp, 'big.dbf')
        make_counted(big, 400000)
        before = read_bytes(out)
        p = subprocess.Popen([ARGS.dbfview, '-f', 'xlsx', '-o', out, big], stderr=subprocess.DEVNULL)
        while not os.path.exists(out + '.tmp') and p.poll() is None:  # made first, written last
            time.sleep(0.005)
        p.send_signal(signal.SIGTERM)
        p.wait()
        self.assertEqual(p.returncode, -signal.SIGTERM, 'the run ended before it was cut short')
        self.assertEqual(read_bytes(out), before)
        # Refused before the table is read.
        for path, why in ((os.path.join(self.tmp, 'none', 't.xlsx'), 'cannot be made'), (self.tmp, 'is a folder')):
            with self.subTest(output=path):
                r = dbfview('-f', 'xlsx', '-o', path, staff, check=False)
                self.assertEqual(r.returncode, 2)
                self.assertIn(why, r.stderr.decode())

    def test_rows_past_a_sheet_continue_on_the_next(self):
        # One row more than two sheets' worth would take twice as long: a
        # sheet and two rows.
        big = os.path.join(self.tmp, 'big.dbf')
        records = SHEET_ROWS - 1 + 2
        make_counted(big, records)
        r = dbfview('-f', 'xlsx', '-o', self.out(), big)
        notes = [n for n in r.stderr.decode().splitlines() if 'more than a sheet holds' in n]
        self.assertEqual(notes, [f"dbfview: note: xlsx: {records} rows are more than a sheet holds "
                                 f"({SHEET_ROWS - 1} under its header): they continue on 'big (2)'"])
        wb = openpyxl.load_workbook(self.out(), read_only=True)
        self.assertEqual(wb.sheetnames, ['big', 'big (2)'])
        self.assertEqual([tuple(c.value for c in row) for row in wb['big (2)'].iter_rows()],
                         [('N',), (SHEET_ROWS,), (SHEET_ROWS + 1,)])
        with zipfile.ZipFile(self.out()) as z:
            first = z.read('xl/worksheets/sheet1.xml').decode()
            second = z.read('xl/worksheets/sheet2.xml').decode()
        self.assertIn(f'<dimension ref="A1:A{SHEET_ROWS}"/>', first)
        last = first[first.rindex('<row '):]
        self.assertRegex(last, rf'^<row r="{SHEET_ROWS}"[^>]*><c r="A{SHEET_ROWS}"[^>]*><v>{SHEET_ROWS - 1}</v>')
        for xml in (first, second):  # each sheet's header frozen
            self.assertIn('<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>', xml)


class Bom(Base):
    def test_csv_bom(self):
        staff = os.path.join(ARGS.source, 'samples', 'staff.dbf')
        out = dbfview('-f', 'csv', '--bom', staff).stdout
        self.assertEqual(out[:3], b'\xef\xbb\xbf')
        self.assertTrue(out[3:].startswith(b'NAME,CITY,SALARY,HIRED,ACTIVE,NOTES\r\n'), out[:60])
        self.assertEqual(out[3:], dbfview('-f', 'csv', staff).stdout)


class LibreOffice(Base):
    """The same workbooks read by another reader: LibreOffice's CSV export
    gives each cell as shown, so the number and date formats count too."""

    def test_cells_as_shown(self):
        soffice = shutil.which('soffice')
        if soffice is None:
            raise unittest.SkipTest('soffice not found')
        tables = [(label, path, extra) for label, path, extra in value_tables(self.tmp)
                  if label in ('sample', 'hostile', 'javadbf/numbers2.dbf', 'ruby-dbf/dbase_30.dbf')]
        books = {}
        for label, path, extra in tables:
            t = Table(path, extra)
            out = self.out(re.sub(r'\W', '_', label) + '.xlsx')
            dbfview('-f', 'xlsx', '-o', out, '-d', '-p', *extra, path)
            books[label] = (t, out)
        profile = 'file://' + os.path.join(self.tmp, 'profile')
        subprocess.run([soffice, f'-env:UserInstallation={profile}', '--headless', '--convert-to',
                        'csv:Text - txt - csv (StarCalc):44,34,76', '--outdir', os.path.join(self.tmp, 'csv'),
                        *[out for _, out in books.values()]], check=True, capture_output=True, timeout=240)
        for label, (t, out) in books.items():
            with self.subTest(table=label):
                name = os.path.splitext(os.path.basename(out))[0] + '.csv'
                with open(os.path.join(self.tmp, 'csv', name), encoding='utf-8', newline='') as f:
                    rows = list(csv.reader(f))
                self.assertEqual(rows[0], [c['name'] for c in t.columns])
                self.assertEqual(len(rows) - 1, len(t.rows))
                m = Mismatches(label)
                for r, (want, got) in enumerate(zip(t.rows, rows[1:])):
                    for i, (column, w) in enumerate(zip(t.columns, want)):
                        shown_as(m, r, i, column, w, got[i] if i < len(got) else '')
                self.assertEqual(m.found, [])


def shown_as(m, r, i, column, want, got):
    kind = column['kind']
    if want is None:
        ok = got == ''
    elif isinstance(want, bool):
        ok = got == ('TRUE' if want else 'FALSE')
    elif isinstance(want, tuple):
        text = want[1]
        v = float(text)
        if v in (float('inf'), float('-inf')):
            ok = got == text
        else:
            fmt = number_format(text, 4 if column['type'] == 'Y' else column['decimals'])
            try:
                shown = float(got)
            except ValueError:
                shown = None
            # Shown to 15 significant digits, then in the format's decimals.
            v15 = float(f'{v:.15g}')
            if shown is None:
                ok = False
            elif fmt == 'General':
                ok = abs(shown - v15) <= 1e-9 * abs(v15)
            else:
                d = decimals_of(fmt)
                ok = decimals_of(got) == d and abs(shown - v15) <= 0.5 * 10 ** -d + 1e-15 * abs(v15)
    elif kind in ('date', 'datetime') and as_date(want, kind == 'datetime') is not None:
        ok = got == want.replace('T', ' ')
    else:
        # LibreOffice keeps a line break as LF alone.
        ok = got == excel_cut(want).replace('\r\n', '\n')
    if not ok:
        m.add(r, i, f'shown {got[:60]!r} for {want!r:.60}')


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument('--dbfview', required=True)
    p.add_argument('--source', required=True, help='the project folder (samples/, host/tests/fixtures/)')
    p.add_argument('--corpus', default='')
    p.add_argument('--libreoffice', action='store_true', help='only the LibreOffice reading')
    ARGS, rest = p.parse_known_args()
    if ARGS.libreoffice:
        if shutil.which('soffice') is None:
            print('soffice (LibreOffice, Debian: libreoffice-calc-nogui) not found: skipped')
            sys.exit(77)
        rest.append('LibreOffice')
    elif not rest:
        rest = ['Values', 'Workbook', 'Bom']
    unittest.main(argv=[sys.argv[0], '-v', *rest])


if __name__ == '__main__':
    main()
