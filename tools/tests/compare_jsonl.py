#!/usr/bin/env python3
"""Compares dbfview's JSON Lines with dbfread's typed values.

Every table of the corpus is printed by `dbfview --format jsonl --deleted
--record-positions --jobs 1` and read with dbfread, in the code page dbfview
says it decoded the text as (the "text decoded as:" line of --info), so
that text is compared fairly.  Records are matched by order; each record's
bytes are taken from the file at the position dbfview gives (which must be
the next one by the header and record lengths) and handed, field by field,
to dbfread's own field parser and memo file reader.  dbfread's record loop
is not used because it skips records whose flag is neither " " nor "*" and
stops at a flag of 0x1A, and every record dbfview prints is to be compared.

What dbfview must print for each field type:

  L        true for T t Y y, false for F f N n, null for ? and blank; null
           for any other byte (where dbfread raises).
  N F      a JSON number equal to dbfread's value: exactly (as decimals)
           when dbfread gives an int, as floats when it gives a float.
           null for blanks, for a field of only "*" (overflow) and for
           bytes that are not a number.  (dbfread reads some such bytes
           as numbers: "," as a point, "_", "+", exponents, inf, nan; the
           corpus has none of those, so dbfview's null there would fail.)
  D        "YYYY-MM-DD"; null for blanks, zeros and impossible dates.
  C V      a string, dbfread's decoded text with trailing blanks trimmed.
           A blank field may be null or "".
  M        the memo text as a string; null for no block or an empty one.
  I +      a JSON number, the integer.
  Y        a JSON number equal, as a decimal, to dbfread's currency value.
  B O      (8 bytes) a JSON number equal to the double.
  T @      "YYYY-MM-DDTHH:MM:SS", milliseconds left out.
  G P W    and B as a memo (10 bytes): a placeholder "(..., N bytes)" whose
           N is the length of the bytes dbfread reads from the memo file.
  0        _NullFlags is not shown.

Allowed, each named and counted where its cause is in the bytes:

  null-flags       dbfread does not read _NullFlags; a field the flags mark
                   null is null in dbfview whatever its bytes hold.
  memo-cap         memo text longer than 65536 bytes: dbfview's text is the
                   start of dbfread's.
  dbfread-invalid  dbfread raises on a logical, number or date field that
                   dbfview prints as null: both refuse the bytes.
  nul-padded       a number followed by NUL bytes: dbfread raises, dbfview
                   gives the number before the NULs.
  varlength        a varchar (V) whose _NullFlags bit says its length is in
                   its last byte: dbfread gives the whole field, dbfview
                   the text of that length.
  no-memo          no memo file beside the table: dbfread gives nothing,
                   dbfview its placeholder or null.
  nul-end          character text with a NUL byte in it: dbfview's text ends
                   at the first NUL, as the filter's cells do; dbfread keeps
                   the NUL and what follows.
  dbase4-length    a dBase IV memo block (FF FF 08 00, then a length that
                   counts the block's 8-byte head): dbfread reads that many
                   bytes after the head, up to 8 past the text, and ends the
                   text at its first 0x1F; dbfview's text is the one the
                   length gives.
  o-order          an O double: dbfread reads its bytes as a little-endian
                   double; they are big-endian with the sign bit set for a
                   positive value and every bit inverted for a negative one,
                   and dbfview's number is the one that reading gives.
  o-negative       o-order for a negative value (first byte below 0x80),
                   counted apart: in javadbf/numbers2.dbf, a FoxPro table,
                   the writer only cleared the sign bit, and the record's
                   B, N and Y columns hold the value that reading gives
                   (-1, -2, -143.74), not dbfview's.
  duplicate-name   two fields of the same name: a JSON object has one key
                   per name, so dbfview gives the later ones a suffix.

Noted for a table, not compared: records the file holds past the header's
count (dbfread's loop reads them, dbfview prints the counted ones), and
record flags other than " " and "*" (dbfview prints such a record as live).

Not compared: field types dbfread has no parser for (Q), and columns whose
text dbfview decodes with a code page Python has no codec for.

Tables not compared, each for a reason found in its bytes or in dbfread:
dBase II and dBase level 7 tables (another header layout), tables dbfread
refuses, tables whose record length is not 1 + the sum of the field
lengths, and tables with a character field that dbfread reads as longer
than 255 bytes (length + 256 * decimals) where the one-byte lengths add up
(dbfview reads two-byte lengths only where they alone do).

Every other difference is a failure: a cell whose JSON type or value is
not the one above, a field cut short by the end of the file, a record at
the wrong position or with a _deleted that is not its flag byte's
true/false, a column missing or misnamed, a line that is not JSON, or
dbfview failing on a table dbfread reads.

Exit status: 0 when everything agrees, 1 on a failure, 77 when dbfread or
the corpus is missing.
"""

import argparse
import codecs
import collections
import datetime
import decimal
import json
import os
import re
import struct
import subprocess
import sys

try:
    import dbfread
    from dbfread.field_parser import FieldParser
    from dbfread.memo import open_memofile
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

MEMO_CAP = 65536
SHOWN_PER_COLUMN = 3


class Invalid:
    """dbfread raised on the field's bytes."""

    def __init__(self, error):
        self.error = error

    def __repr__(self):
        return 'dbfread raises %s(%s)' % (type(self.error).__name__, self.error)


class Unread:
    """A field type dbfread has no parser for."""

    def __repr__(self):
        return 'not read by dbfread'


UNREAD = Unread()


class Parser(FieldParser):
    """dbfread's parser, with an error kept as a value so that the record's
    other fields are still compared, and field types it does not know let
    through (W, a blob in the memo file, read as its memo bytes) so that a
    table with one is still compared on the rest."""

    def field_type_supported(self, field_type):
        return True

    def parse(self, field, data):
        if not FieldParser.field_type_supported(self, field.type):
            return UNREAD
        try:
            return FieldParser.parse(self, field, data)
        except Exception as e:  # dbfread refuses the bytes
            return Invalid(e)

    def parseW(self, field, data):
        return self.parseG(field, data)


class JsonNumber(decimal.Decimal):
    """A JSON number, kept exact."""


def read_line(line):
    return json.loads(line, object_pairs_hook=list, parse_float=JsonNumber, parse_int=JsonNumber,
                      parse_constant=lambda name: ('not JSON', name))


def kind(v):
    if v is None:
        return 'null'
    if isinstance(v, bool):
        return 'boolean'
    if isinstance(v, decimal.Decimal):
        return 'number'
    if isinstance(v, str):
        return 'string'
    return 'non-JSON %r' % (v,)


STRICT_NUMBER = re.compile(rb'^ *-?(\d+\.?\d*|\.\d+) *$')
PLACEHOLDER = re.compile(r'^\((.+), (\d+) bytes\)$')


class Verdict:
    """What one cell comes to: ok, a named allowance, a failure or skipped."""
    __slots__ = ('status', 'reason')

    def __init__(self, status, reason=''):
        self.status = status
        self.reason = reason


OK = Verdict('ok')


def fail(reason):
    return Verdict('fail', reason)


def allow(reason):
    return Verdict('allow', reason)


def skip(reason):
    return Verdict('skip', reason)


def want_null(got, what):
    return OK if got is None else fail('%s for %s' % (kind(got), what))


def number_equal(got, value):
    if isinstance(value, bool) or not isinstance(got, decimal.Decimal):
        return False
    if isinstance(value, int):
        return got == value
    if isinstance(value, decimal.Decimal):
        return got == value
    if isinstance(value, float):
        return float(got) == value
    return False


def check_logical(got, value, raw):
    if isinstance(value, Invalid):
        return allow('dbfread-invalid') if got is None else fail('%s for bytes that are no logical' % kind(got))
    if value is None:
        return want_null(got, 'a blank or ? logical')
    if got is value:
        return OK
    if isinstance(got, bool):
        return fail('%s for %s' % (str(got).lower(), str(value).lower()))
    return fail('%s for a boolean' % kind(got))


def check_number(got, value, raw):
    if isinstance(value, Invalid):
        if got is None:
            return allow('dbfread-invalid')
        text = raw.split(b'\0', 1)[0]
        if text != raw and raw[len(text):].strip(b'\0') == b'' and STRICT_NUMBER.match(text) \
                and isinstance(got, decimal.Decimal) and got == decimal.Decimal(text.strip().decode()):
            return allow('nul-padded')
        return fail('%s for bytes that are no number' % kind(got))
    if value is None:
        if raw.strip(b' ') == b'':
            return want_null(got, 'a blank number')
        if raw.strip(b'*') == b'':
            return want_null(got, 'an overflow (*) number')
        return want_null(got, 'bytes dbfread reads as no number')
    if not isinstance(got, decimal.Decimal):
        return fail('%s for a number' % kind(got))
    if number_equal(got, value):
        return OK
    return fail('number differs')


def check_integer(got, value, raw):
    if isinstance(value, Invalid):
        return allow('dbfread-invalid') if got is None else fail('%s for bytes dbfread refuses' % kind(got))
    if value is None:
        return want_null(got, 'no value')
    if not isinstance(got, decimal.Decimal):
        return fail('%s for an integer' % kind(got))
    return OK if got == value else fail('integer differs')


def check_currency(got, value, raw):
    if value is None:
        return want_null(got, 'no value')
    if isinstance(value, Invalid):
        return fail('dbfread refuses a currency (%s)' % value)
    if not isinstance(got, decimal.Decimal):
        return fail('%s for a currency' % kind(got))
    want = value if isinstance(value, decimal.Decimal) else decimal.Decimal(str(value))
    return OK if got == want else fail('currency differs')


def check_double(got, value, raw):
    if value is None:
        return want_null(got, 'no value')
    if isinstance(value, Invalid):
        return fail('dbfread refuses a double (%s)' % value)
    if not isinstance(got, decimal.Decimal):
        return fail('%s for a double' % kind(got))
    return OK if float(got) == value else fail('double differs')


def check_date(got, value, raw):
    if isinstance(value, Invalid):
        return allow('dbfread-invalid') if got is None else fail('%s for an impossible date' % kind(got))
    if value is None:
        return want_null(got, 'a blank date')
    if not isinstance(got, str):
        return fail('%s for a date' % kind(got))
    return OK if got == value.isoformat() else fail('date differs')


def check_datetime(got, value, raw):
    if isinstance(value, Invalid):
        return allow('dbfread-invalid') if got is None else fail('%s for a datetime dbfread refuses' % kind(got))
    if value is None:
        return want_null(got, 'no datetime')
    if not isinstance(got, str):
        return fail('%s for a datetime' % kind(got))
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    want = value.replace(microsecond=0).isoformat()
    return OK if got.split('.', 1)[0] == want else fail('datetime differs')


def check_text(got, value, raw):
    if isinstance(value, Invalid):
        return fail('dbfread refuses the text (%s)' % value)
    want = (value or '').rstrip(' ')
    if got is None:
        return OK if want == '' else fail('null for text')
    if not isinstance(got, str):
        return fail('%s for text' % kind(got))
    if got == want:
        return OK
    if got.rstrip(' ') == want:
        return fail('trailing blanks kept')
    if '\0' in want and got == want.split('\0', 1)[0].rstrip(' '):
        return allow('nul-end')
    return fail('text differs')


def check_varchar(got, value, raw, varlength, codec):
    if varlength and raw and raw[-1] < len(raw) and isinstance(got, str) and not isinstance(value, Invalid):
        cut = raw[:raw[-1]].decode(codec, errors='replace').rstrip(' ')
        if got == cut:
            return OK if (value or '').rstrip(' ') == cut else allow('varlength')
    return check_text(got, value, raw)


def check_memo_text(got, value, raw, codec):
    if isinstance(value, Invalid):
        return fail('dbfread cannot read the memo (%s)' % value)
    if isinstance(value, bytes):
        return check_binary(got, value, raw)
    if value is None or value == '':
        return OK if got in (None, '') else fail('%s for no memo' % kind(got))
    if not isinstance(got, str):
        return fail('%s for memo text' % kind(got))
    if got == value:
        return OK
    if len(value.encode(codec, errors='replace')) > MEMO_CAP and value.startswith(got) and got:
        return allow('memo-cap')
    if got == value.rstrip(' '):
        return fail('memo trailing blanks trimmed')
    return fail('memo text differs')


def check_binary(got, value, raw):
    if isinstance(value, Invalid):
        return fail('dbfread cannot read the binary memo (%s)' % value)
    if value is None or len(value) == 0:
        if got is None:
            return OK
        m = PLACEHOLDER.match(got) if isinstance(got, str) else None
        if m and int(m.group(2)) == 0:
            return OK
        return fail('%s for no binary memo' % kind(got))
    if not isinstance(got, str):
        return fail('%s for a binary memo' % kind(got))
    m = PLACEHOLDER.match(got)
    if not m:
        return fail('no placeholder with a size for a binary memo')
    return OK if int(m.group(2)) == len(value) else fail('binary memo size differs')


def level7_double(raw):
    """An O field's value by its bytes: big-endian, the sign bit set for a
    positive value, every bit inverted for a negative one."""
    n = int.from_bytes(raw, 'big')
    n = n ^ (1 << 63) if n >> 63 else n ^ ((1 << 64) - 1)
    return struct.unpack('>d', n.to_bytes(8, 'big'))[0]


class MemoBytes:
    """The memo file's own bytes, to tell where a dBase IV block's text
    ends without either reader."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        self.fpt = path.lower().endswith('.fpt')
        if self.fpt:
            self.block_size = int.from_bytes(self.data[6:8], 'big') or 512
        else:
            self.block_size = int.from_bytes(self.data[20:22], 'little') or 512

    def block(self, raw):
        """The block number a memo field's bytes point at, or None."""
        if len(raw) == 4:
            return int.from_bytes(raw, 'little')
        text = raw.strip(b' \0')
        return int(text) if text.isdigit() else None

    def dbase4_text(self, raw):
        """A dBase IV block's text as its stated length gives it, or None."""
        n = self.block(raw)
        if self.fpt or not n:
            return None
        at = n * self.block_size
        if self.data[at:at + 4] != b'\xff\xff\x08\x00':
            return None
        length = int.from_bytes(self.data[at + 4:at + 8], 'little')
        return self.data[at + 8:at + max(8, length)]


class Header:
    """What the table's own bytes say, read here without either reader."""

    def __init__(self, data):
        self.data = data
        self.version = data[0] if data else 0
        self.count = int.from_bytes(data[4:8], 'little') if len(data) >= 8 else 0
        self.header_length = int.from_bytes(data[8:10], 'little') if len(data) >= 10 else 0
        self.record_length = int.from_bytes(data[10:12], 'little') if len(data) >= 12 else 0

    def descriptor_flags(self, n):
        """The flag byte (offset 18) of the first n descriptors."""
        return [self.data[32 + 32 * i + 18] if 32 + 32 * i + 18 < len(self.data) else 0 for i in range(n)]

    def records_in_file(self):
        """Whole records the file holds after the header, and whether a
        record cut short follows them (a lone 0x1A end mark is none)."""
        if self.record_length == 0:
            return 0, False
        body = max(0, len(self.data) - self.header_length)
        whole, rest = divmod(body, self.record_length)
        tail = self.data[self.header_length + whole * self.record_length:]
        return whole, rest > 0 and tail != b'\x1a'


def null_bits(fields, flags):
    """Per field index: (bit that marks it null or None, bit that marks a
    varchar's length as being in its last byte or None).  Bits are given in
    field order: a V or Q field takes one for its length, then a nullable
    field takes one for null."""
    out = {}
    bit = 0
    for i, f in enumerate(fields):
        if f.type == '0':
            continue
        var = None
        if f.type in 'VQ':
            var = bit
            bit += 1
        null = None
        if flags[i] & 0x02:
            null = bit
            bit += 1
        out[i] = (null, var)
    return out


def bit_set(flag_bytes, bit):
    return bit is not None and bit // 8 < len(flag_bytes) and flag_bytes[bit // 8] >> (bit % 8) & 1


def python_codec(name):
    for candidate in (name, name.replace('CP', 'cp').replace('-', '_')):
        try:
            return codecs.lookup(candidate).name
        except LookupError:
            continue
    return None


def run(args, extra, path):
    cmd = [args.dbfview] + (['--filter', args.library] if args.library else []) + extra + [path]
    return subprocess.run(cmd, capture_output=True, timeout=600)


class Report:
    def __init__(self):
        self.tables = 0
        self.cells = 0
        self.failures = collections.Counter()       # (table, column) -> n
        self.failure_kinds = collections.Counter()  # (type, reason) -> n
        self.failure_tables = collections.defaultdict(set)  # (type, reason) -> tables
        self.allowances = collections.Counter()     # reason -> n
        self.allowance_tables = collections.defaultdict(set)
        self.skipped_cells = collections.Counter()  # reason -> n
        self.skipped_tables = []
        self.table_failures = []


def hexbytes(raw, limit=48):
    shown = raw[:limit].hex(' ')
    return shown + (' ...' if len(raw) > limit else '')


def compare_table(args, path, name, report):
    """Prints the table's outcome and adds it to the report."""
    with open(path, 'rb') as f:
        data = f.read()
    h = Header(data)
    if h.version == 0x02:
        return skipped(report, name, 'dBase II layout')
    if h.version in (0x04, 0x8C):
        return skipped(report, name, 'dBase level 7 (dbfread cannot read them; test_level7 checks their values)')

    info = run(args, ['--info'], path)
    info_text = info.stdout.decode('utf-8', errors='replace')
    m = re.search(r'^text decoded as:\s*([^,\s]+)', info_text, re.M)
    shown_codec = m.group(1) if m else None
    codec = python_codec(shown_codec) if shown_codec else None

    try:
        table = dbfread.DBF(path, encoding=codec or 'latin-1', parserclass=Parser, load=False,
                            ignore_missing_memofile=True, char_decode_errors='replace', raw=False)
    except Exception as e:  # dbfread refuses what it does not know
        return skipped(report, name, 'dbfread refuses it: %s: %s' % (type(e).__name__, e))
    fields = table.fields
    wide = [f for f in fields if f.type == 'C' and f.length > 255]
    if wide and 1 + sum(f.length for f in fields) != h.record_length:
        return skipped(report, name, 'character field %s is %d bytes long to dbfread (length + 256 * decimals), '
                       'but the one-byte lengths add up' % (wide[0].name, wide[0].length))
    if 1 + sum(f.length for f in fields) != h.record_length:
        return skipped(report, name, 'record length %d is not 1 + the sum of the field lengths (%d)'
                       % (h.record_length, 1 + sum(f.length for f in fields)))

    report.tables += 1
    problems = []   # table-level failures
    notes = []      # table-level allowances
    if info.returncode != 0 or codec is None:
        if info.returncode != 0:
            problems.append('dbfview --info fails (exit %d): %s'
                            % (info.returncode, info.stderr.decode(errors='replace').strip()))
        else:
            notes.append('dbfview decodes text as %s, which Python has no codec for: text not compared'
                         % shown_codec)

    out = run(args, ['--format', 'jsonl', '--deleted', '--record-positions', '--jobs', '1'], path)
    if out.returncode != 0:
        problems.append('dbfview --format jsonl fails (exit %d): %s'
                        % (out.returncode, out.stderr.decode(errors='replace').strip()))
    lines = []
    for k, line in enumerate(out.stdout.splitlines()):
        try:
            lines.append(line.decode('utf-8'))
        except UnicodeDecodeError as e:
            problems.append('line %d is not UTF-8 (%s)' % (k + 1, e))
            lines.append(line.decode('utf-8', errors='replace'))

    memofile = memo_bytes = None
    memo_types = {'M', 'G', 'P', 'W'} | ({'B'} if h.version not in (0x30, 0x31, 0x32) else set())
    if table.memofilename:
        memofile = open_memofile(table.memofilename, h.version)
        memo_bytes = MemoBytes(table.memofilename)
    parser = Parser(table, memofile)

    flags = h.descriptor_flags(len(fields))
    bits = null_bits(fields, flags)
    nullflags_at = None
    at = 1
    offsets = []
    for i, f in enumerate(fields):
        offsets.append(at)
        if f.type == '0':
            nullflags_at = (at, f.length)
        at += f.length
    visible = [i for i, f in enumerate(fields) if f.type != '0']

    whole, cut = h.records_in_file()
    expected = min(h.count, whole + (1 if cut else 0))
    if h.count < whole:
        notes.append('header-count: the file holds %d records past the header\'s %d, which dbfread\'s '
                     'loop reads and dbfview leaves out' % (whole - h.count, h.count))

    per_column = collections.defaultdict(list)  # column -> [(failed, text)]
    allowed_here = collections.Counter()
    cells = 0
    records = 0
    odd_flag = False
    for k, line in enumerate(lines):
        try:
            pairs = read_line(line)
        except ValueError as e:
            problems.append('line %d is not JSON (%s): %r' % (k + 1, e, line[:120]))
            continue
        if not isinstance(pairs, list) or len(pairs) < 2 or pairs[0][0] != '_position' \
                or pairs[1][0] != '_deleted':
            problems.append('line %d does not start with _position and _deleted: %r' % (k + 1, line[:120]))
            continue
        pos = pairs[0][1]
        want_pos = h.header_length + 1 + k * h.record_length
        if pos != want_pos:
            problems.append('record %d is at position %s, the file has it at %d' % (k + 1, pos, want_pos))
        if not isinstance(pos, decimal.Decimal) or pos < 1:
            continue
        pos = int(pos)
        rec = data[pos - 1:pos - 1 + h.record_length]
        if not rec:
            problems.append('record at %d lies past the end of the file' % pos)
            continue
        records += 1
        deleted = rec[0] == 0x2A
        if pairs[1][1] is not deleted:
            problems.append('record at %d: _deleted %s, its flag byte 0x%02x says %s'
                            % (pos, json_text(pairs[1][1]), rec[0], json_text(deleted)))
        if rec[0] not in (0x20, 0x2A) and not odd_flag:
            odd_flag = True
            notes.append('odd-flags: flag byte 0x%02x at %d (dbfread\'s loop skips such records or stops)'
                         % (rec[0], pos))
        columns = pairs[2:]
        names = [c[0] for c in columns]
        want_names = [fields[i].name for i in visible]
        if names != want_names:
            if len(names) != len(want_names):
                if k == 0:
                    problems.append('columns %r, dbfread %r' % (names, want_names))
                continue
            if k == 0:
                for n, (a, b) in enumerate(zip(names, want_names)):
                    if a == b:
                        continue
                    if b in want_names[:n] and a.startswith(b) and a not in want_names:
                        notes.append('duplicate-name: field %d %r is shown as %r' % (n + 1, b, a))
                        allowed_here['duplicate-name'] += 1
                        report.allowances['duplicate-name'] += 1
                        report.allowance_tables['duplicate-name'].add(name)
                    else:
                        problems.append('column %d is %r, dbfread %r' % (n + 1, a, b))
        nf = rec[nullflags_at[0]:nullflags_at[0] + nullflags_at[1]] if nullflags_at else b''
        for (key, got), i in zip(columns, visible):
            f = fields[i]
            raw = rec[offsets[i]:offsets[i] + f.length]
            null_bit, var_bit = bits.get(i, (None, None))
            if len(raw) < f.length:
                verdict = fail('field cut short by the end of the file')
            elif codec is None and f.type in 'CVM':
                verdict = skip('no Python codec for ' + str(shown_codec))
            elif f.type in memo_types and memofile is None and not (f.type == 'B' and f.length == 8):
                verdict = allow('no-memo') if got is None or isinstance(got, str) else \
                    fail('%s for a memo with no memo file' % kind(got))
            else:
                value = parser.parse(f, raw)
                verdict = check_cell(f, got, value, raw, bit_set(nf, var_bit), codec or 'latin-1', memo_bytes)
                if bit_set(nf, null_bit):
                    if got is None:
                        if verdict.status != 'ok':
                            verdict = allow('null-flags')
                    else:
                        verdict = fail('%s where _NullFlags marks null' % kind(got))
            if verdict.status != 'skip':
                cells += 1
            if verdict.status == 'ok':
                continue
            if verdict.status == 'allow':
                allowed_here[verdict.reason] += 1
                report.allowances[verdict.reason] += 1
                report.allowance_tables[verdict.reason].add(name)
                if args.verbose:
                    per_column[key].append((False, 'record at %d: allowed (%s): dbfview %s, dbfread %r, bytes %s'
                                                   % (pos, verdict.reason, json_text(got),
                                                      parser_value(parser, f, raw), hexbytes(raw))))
            elif verdict.status == 'skip':
                report.skipped_cells[verdict.reason] += 1
            else:
                report.failures[(name, '%s (%s)' % (key, f.type))] += 1
                report.failure_kinds[(f.type, verdict.reason)] += 1
                report.failure_tables[(f.type, verdict.reason)].add(name)
                per_column[key].append((True, 'record at %d: %s: dbfview %s, dbfread %r, bytes %s'
                                               % (pos, verdict.reason, json_text(got),
                                                  parser_value(parser, f, raw), hexbytes(raw))))
    if records < expected:
        problems.append('dbfview prints %d records, the file holds %d of the header\'s %d'
                        % (records, expected, h.count))
    elif len(lines) > expected:
        problems.append('dbfview prints %d records, the header counts %d and the file holds %d'
                        % (len(lines), h.count, whole))
    report.cells += cells
    if problems:
        report.table_failures.append((name, problems))
    failed = sum(1 for column in per_column.values() for is_failure, _ in column if is_failure)
    status = 'FAILS' if failed or problems else 'ok'
    extras = ', '.join('%s %d' % kv for kv in sorted(allowed_here.items()))
    print('%-52s %s  %d records, %d cells%s%s' % (name, status, records, cells,
                                                  ', %d failing' % failed if failed else '',
                                                  ' [' + extras + ']' if extras else ''))
    for p in problems if args.verbose else problems[:SHOWN_PER_COLUMN]:
        print('    ' + p)
    if len(problems) > SHOWN_PER_COLUMN and not args.verbose:
        print('    ... %d more' % (len(problems) - SHOWN_PER_COLUMN))
    for n in notes:
        print('    note: ' + n)
    for key, diffs in per_column.items():
        failures = [text for is_failure, text in diffs if is_failure]
        shown = [text for _, text in diffs] if args.verbose else failures[:SHOWN_PER_COLUMN]
        for text in shown:
            print('    %s: %s' % (key, text))
        if not args.verbose and len(failures) > len(shown):
            print('    %s: ... %d more' % (key, len(failures) - len(shown)))


def json_text(v):
    if isinstance(v, decimal.Decimal):
        return str(v)
    text = json.dumps(v, ensure_ascii=False)
    return text if len(text) <= 80 else text[:77] + '..."'


def parser_value(parser, f, raw):
    v = parser.parse(f, raw)
    if isinstance(v, (str, bytes)) and len(v) > 60:
        return type(v)(v[:57]) + (b'...' if isinstance(v, bytes) else '...')
    return v


def check_cell(f, got, value, raw, varlength, codec, memo):
    t = f.type
    if value is UNREAD:
        return skip('dbfread reads no %s field' % t)
    if t == 'L':
        return check_logical(got, value, raw)
    if t in 'NF':
        return check_number(got, value, raw)
    if t == 'D':
        return check_date(got, value, raw)
    if t == 'C':
        return check_text(got, value, raw)
    if t == 'V':
        return check_varchar(got, value, raw, varlength, codec)
    if t == 'M':
        verdict = check_memo_text(got, value, raw, codec)
        text = memo.dbase4_text(raw) if memo is not None and verdict.status == 'fail' else None
        if text is not None and isinstance(got, str):
            by_length = text.decode(codec, errors='replace')
            if got == by_length or (len(text) > MEMO_CAP and got and by_length.startswith(got)):
                return allow('dbase4-length')
        return verdict
    if t in 'I+':
        return check_integer(got, value, raw)
    if t == 'Y':
        return check_currency(got, value, raw)
    if t in 'BO' and f.length == 8:
        verdict = check_double(got, value, raw)
        if t == 'O' and verdict.status == 'fail' and isinstance(got, decimal.Decimal) \
                and float(got) == level7_double(raw):
            return allow('o-order' if raw[0] >= 0x80 else 'o-negative')
        return verdict
    if t in 'T@':
        return check_datetime(got, value, raw)
    if t in 'GPWB':
        return check_binary(got, value, raw)
    return skip('no typed rule for %s fields' % t)


def skipped(report, name, reason):
    report.skipped_tables.append((name, reason))
    print('%-52s skipped: %s' % (name, reason))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    ap.add_argument('--dbfview', required=True, help='the dbfview to test')
    ap.add_argument('--library', help='the filter library, passed to dbfview as --filter')
    ap.add_argument('--corpus', required=True, help='folder of tables, searched recursively')
    ap.add_argument('--verbose', action='store_true', help='print every difference and allowance')
    ap.add_argument('tables', nargs='*', help='compare only these tables')
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print('no corpus at %s: skipped' % args.corpus)
        return 77
    if not os.access(args.dbfview, os.X_OK):
        print('no dbfview to run at %s' % args.dbfview)
        return 1

    if args.tables:
        paths = args.tables
    else:
        paths = []
        for root, _, files in os.walk(args.corpus):
            paths += [os.path.join(root, f) for f in files if f.lower().endswith('.dbf')]
        paths.sort()
    report = Report()
    for path in paths:
        name = os.path.relpath(path, args.corpus)
        if name.startswith('..'):
            name = path
        compare_table(args, path, name, report)

    print()
    print('%d tables compared, %d skipped; %d cells compared'
          % (report.tables, len(report.skipped_tables), report.cells))
    if report.table_failures:
        print('tables failing as a whole:')
        for name, problems in report.table_failures:
            print('  %s: %s%s' % (name, problems[0], ' (+%d more)' % (len(problems) - 1) if len(problems) > 1 else ''))
    if report.failure_kinds:
        print('failing cells by field type and kind:')
        for (t, reason), n in sorted(report.failure_kinds.items(), key=lambda kv: (kv[0][0], -kv[1])):
            tables = sorted(report.failure_tables[(t, reason)])
            print('  %s  %-45s %6d cells in %d tables: %s%s' % (t, reason, n, len(tables), ', '.join(tables[:4]),
                                                               ', ...' if len(tables) > 4 else ''))
        print('failing cells by table and column:')
        for (name, column), n in sorted(report.failures.items()):
            print('  %-52s %-24s %6d' % (name, column, n))
    if report.allowances:
        print('allowed differences by reason:')
        for reason, n in sorted(report.allowances.items()):
            tables = sorted(report.allowance_tables[reason])
            print('  %-16s %6d cells in %d tables: %s%s' % (reason, n, len(tables), ', '.join(tables[:4]),
                                                          ', ...' if len(tables) > 4 else ''))
    if report.skipped_cells:
        print('cells not compared:')
        for reason, n in sorted(report.skipped_cells.items()):
            print('  %-40s %6d' % (reason, n))
    if report.cells == 0:
        print('no cell was compared')
        return 1
    failed = bool(report.failures or report.table_failures)
    print('FAILED' if failed else 'all agree')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
