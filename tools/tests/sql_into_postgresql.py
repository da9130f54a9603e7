#!/usr/bin/env python3
"""Loads dbfview's SQL into a real PostgreSQL server and reads it back.

A private cluster is made for the run: initdb into a temporary folder, run
by an unprivileged user (the postgres user Debian's package makes, else
nobody, when this runs as root), listening only on a Unix socket in that
folder.  Into it go, each through `psql -v ON_ERROR_STOP=1 -f -`:

  * every table of the corpus and the python3-dbf fixtures;
  * hostile tables made here: garbage and overflowed numbers, numbers with
    more digits than their field declares, impossible dates and a year 0,
    quotes, backslashes, tabs, CR and LF in text, COPY's end marker as
    text, fields named like SQL keywords, with a quote, a non-ASCII name, a
    repeated name, 255 columns; and a Visual FoxPro table with datetimes
    whose years PostgreSQL has no timestamp for, binary memos (bytes 0
    and backslash among them), a varbinary, NaN and subnormal doubles;
  * one table with --deleted, --record-positions, --select, --skip and
    --limit; appended to with --no-create; with --text-columns;
  * a table big enough to be cut into chunks, whose SQL from --jobs 4 must
    be byte for byte that of --jobs 1.

Then each column's declared type (information_schema) is compared with
the type its field maps to, and every value (row_to_json, in the order the
rows went in) with dbfview's JSON Lines of the same table: numbers exactly
as decimals (doubles as doubles), logicals, dates, datetimes, text, null;
binary memos by their size (and, in the hostile table, their bytes).  A
value the column's type cannot hold must be null, and dbfview must have
said so once for its column; the load itself must never fail.

Exit status: 0 when everything agrees, 1 on a failure, 77 when the
PostgreSQL programs are not installed.  The server is stopped and the
folder removed whatever happens.
"""

import argparse
import decimal
import glob
import json
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

SUPERUSER = 'dbfview_test'
MEMO_CAP = 65536
MEMO_TOTAL = 4 * 1024 * 1024
MEMO_FLOOR = 4096
D = decimal.Decimal


# ---- The server -------------------------------------------------------------

def find_programs():
    """initdb, pg_ctl and psql of one installation, or None."""
    dirs = []
    pg_config = shutil.which('pg_config')
    if pg_config:
        out = subprocess.run([pg_config, '--bindir'], capture_output=True, text=True)
        if out.returncode == 0:
            dirs.append(out.stdout.strip())
    # Debian keeps the server's programs out of PATH, one folder a major
    # version; the newest first.
    def major(d):
        m = re.search(r'/(\d+)/bin$', d)
        return int(m.group(1)) if m else 0
    dirs += sorted(glob.glob('/usr/lib/postgresql/*/bin'), key=major, reverse=True)
    for d in dirs:
        found = {n: os.path.join(d, n) for n in ('initdb', 'pg_ctl', 'psql')}
        if all(os.access(p, os.X_OK) for p in found.values()):
            return found
    found = {n: shutil.which(n) for n in ('initdb', 'pg_ctl', 'psql')}
    return found if all(found.values()) else None


class Server:
    """A cluster in a temporary folder, on a Unix socket there only."""

    def __init__(self, programs):
        self.programs = programs
        self.folder = tempfile.mkdtemp(prefix='dbfview-pg-')
        self.data = os.path.join(self.folder, 'data')
        self.socket = os.path.join(self.folder, 'socket')
        self.log = os.path.join(self.socket, 'server.log')
        self.started = False
        # initdb and the server refuse to run as root.
        self.as_user = {}
        if os.geteuid() == 0:
            try:
                pw = pwd.getpwnam('postgres')
            except KeyError:
                pw = pwd.getpwnam('nobody')
            self.as_user = {'user': pw.pw_uid, 'group': pw.pw_gid, 'extra_groups': []}
            os.chmod(self.folder, 0o711)
        # initdb takes an empty data folder that is the server user's own.
        for folder in (self.socket, self.data):
            os.mkdir(folder, 0o700)
            if self.as_user:
                os.chown(folder, self.as_user['user'], self.as_user['group'])
        self.env = {k: v for k, v in os.environ.items() if not k.startswith('PG')}
        self.env.update({'PGHOST': self.socket, 'PGUSER': SUPERUSER, 'PGDATABASE': 'postgres',
                         'LC_ALL': 'C'})

    def _run(self, args, **kw):
        return subprocess.run(args, cwd=self.folder, env=self.env, capture_output=True, text=True,
                              timeout=120, **self.as_user, **kw)

    def start(self):
        r = self._run([self.programs['initdb'], '-D', self.data, '-U', SUPERUSER, '-A', 'trust',
                       '-E', 'UTF8', '--no-locale', '--no-sync'])
        if r.returncode != 0:
            raise RuntimeError('initdb failed:\n' + r.stdout + r.stderr)
        with open(os.path.join(self.data, 'postgresql.conf'), 'a') as conf:
            conf.write("\nlisten_addresses = ''\n")
            conf.write("unix_socket_directories = '%s'\n" % self.socket.replace("'", "''"))
            conf.write('fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n')
            conf.write('max_connections = 10\nshared_buffers = 32MB\n')
        r = self._run([self.programs['pg_ctl'], '-D', self.data, '-l', self.log, '-w', '-t', '60', 'start'])
        if r.returncode != 0:
            raise RuntimeError('the server did not start:\n' + r.stdout + r.stderr + self.server_log())
        self.started = True

    def server_log(self):
        try:
            with open(self.log, errors='replace') as f:
                return f.read()[-4000:]
        except OSError:
            return ''

    def stop(self):
        if self.started:
            r = self._run([self.programs['pg_ctl'], '-D', self.data, '-m', 'immediate', '-w', 'stop'])
            if r.returncode != 0:
                # The server this run started, by the id it wrote.
                try:
                    with open(os.path.join(self.data, 'postmaster.pid')) as f:
                        os.kill(int(f.readline()), signal.SIGQUIT)
                except (OSError, ValueError):
                    pass
            self.started = False
        shutil.rmtree(self.folder, ignore_errors=True)

    def psql(self, args, input=None):
        """psql with ON_ERROR_STOP: (status, stdout, stderr), in bytes."""
        r = subprocess.run([self.programs['psql'], '-X', '-q', '-v', 'ON_ERROR_STOP=1'] + args, input=input,
                           env=self.env, capture_output=True, timeout=300)
        return r.returncode, r.stdout, r.stderr

    def load(self, script):
        return self.psql(['-f', '-'], input=script)

    def rows(self, query):
        """Each row of `query` as a JSON value (the query gives one JSON column)."""
        status, out, err = self.psql(['-A', '-t', '-c', query])
        if status != 0:
            raise RuntimeError('%s: %s' % (query, err.decode(errors='replace')))
        return [json.loads(line, parse_float=D, parse_int=D, object_pairs_hook=list)
                for line in out.decode().splitlines() if line]


def literal(s):
    return "'" + s.replace("'", "''") + "'"


def identifier(s):
    return '"' + s.replace('"', '""') + '"'


# ---- Tables made here ------------------------------------------------------------

def dbf(version, fields, records, driver=0x03, deleted=()):
    """A table's bytes.  fields: (name bytes, type, length, decimals);
    records: lists of each field's bytes (padded here with spaces)."""
    vfp = version in (0x30, 0x31, 0x32)
    header_length = 32 + 32 * len(fields) + 1 + (263 if vfp else 0)
    record_length = 1 + sum(f[2] for f in fields)
    head = bytearray(32)
    head[0] = version
    head[1:4] = bytes([124, 5, 6])
    struct.pack_into('<IHH', head, 4, len(records), header_length, record_length)
    head[29] = driver
    out = bytearray(head)
    offset = 1
    for name, kind, length, decimals in fields:
        d = bytearray(32)
        d[0:len(name)] = name
        d[11] = ord(kind)
        struct.pack_into('<I', d, 12, offset)
        d[16] = length
        d[17] = decimals
        out += d
        offset += length
    out += b'\r' + bytes(263 if vfp else 0)
    for i, rec in enumerate(records):
        out += b'*' if i in deleted else b' '
        for (name, kind, length, decimals), value in zip(fields, rec):
            assert len(value) <= length, (name, value)
            out += value + b' ' * (length - len(value))
    out += b'\x1a'
    return bytes(out)


def fpt(blocks, block_size=64):
    """A FoxPro memo file: (type, bytes) blocks from block 8; their numbers."""
    out = bytearray(512)
    numbers = []
    for kind, data in blocks:
        numbers.append(len(out) // block_size)
        out += struct.pack('>II', kind, len(data)) + data
        out += bytes(-len(out) % block_size)
    struct.pack_into('>I', out, 0, len(out) // block_size)
    struct.pack_into('>H', out, 6, block_size)
    return bytes(out), numbers


def hostile_table():
    """dBase III, code page 1252, 255 columns."""
    fields = [(b'order', 'C', 24, 0), (b'select', 'N', 5, 2), (b'GR\xd6SSE', 'C', 10, 0), (b'NA"ME', 'C', 10, 0),
              (b'user', 'N', 4, 0), (b'BIG', 'N', 20, 0), (b'WIDE', 'N', 18, 0), (b'NINE', 'N', 9, 0),
              (b'RATE', 'F', 20, 5), (b'DAY', 'D', 8, 0), (b'OK', 'L', 1, 0), (b'ORDER', 'C', 3, 0),
              (b'DUP', 'C', 2, 0), (b'DUP', 'N', 3, 0)]
    while len(fields) < 255:
        n = len(fields)
        fields.append((('F%03d' % n).encode(), 'N' if n % 2 else 'C', 3, 0))
    rows = [
        [b"it's a \\ back\\slash", b' 1.25', b'Gr\xf6\xdfe', b'tab\there', b'  12', b'9' * 20,
         b'-' + b'9' * 17, b'999999999', b'1.5E-3', b'20240229', b'T', b'abc', b'x', b'  1'],
        [b'CR\rLF\nboth\r\n', b'*****', b'', b'\\N', b'12ab', b'-1', b'', b'-99999999', b'1e400', b'20230230',
         b'?', b'', b'', b'***'],
        [b'\\.', b'12345', b'a\xa0b', b'"q"', b' 1.5', b'1e5', b' 1e5', b'1.000', b'1e-400', b'00000101',
         b'X', b'', b'', b''],
        [b'\\', b' -.5', b'\x80\x9f', b'x\x01\x7fy', b' -0', b'00000000000000000007', b'+12', b'0', b'-0',
         b'        ', b'n', b'', b'', b''],
        [b'   lead', b'1.234', b'', b'ab\x00cd', b'9999', b'1.5', b'', b'', b'  5.', b'99991231', b'y', b'',
         b'', b''],
        [b'deleted', b'*****', b'', b'', b'', b'', b'', b'', b'', b'20230230', b'X'],
    ]
    records = []
    for r in rows:
        rec = list(r) + [b''] * (len(fields) - len(r))
        for k in range(len(r), len(fields)):
            rec[k] = b'7' if fields[k][1] == 'N' else b'z'
        records.append(rec)
    return dbf(0x03, fields, records, driver=0x03, deleted={5})


def julian(year, month, day):
    """The Julian day number of a proleptic Gregorian date (year 0 and
    negative years included)."""
    a = (14 - month) // 12
    y = year + 4800 - a
    m = month + 12 * a - 3
    return day + (153 * m + 2) // 5 + 365 * y + y // 4 - y // 100 + y // 400 - 32045


BLOB = bytes([0, 1, 0x5C, 0x5C, 0xFF, 0x22, 0x27, 9, 10, 13, 0x2E]) + bytes(range(256))


def foxpro_table():
    """Visual FoxPro with a memo file: datetimes, integers, currency,
    doubles, memos of text and of binary data, a varbinary."""
    memo, (blob, empty, text, picture) = fpt([(2, BLOB), (2, b''), (1, b'memo \\ with\ttab'), (0, b'PNG..')])
    fields = [(b'STAMP', 'T', 8, 0), (b'COUNT', 'I', 4, 0), (b'PRICE', 'Y', 8, 4), (b'RATIO', 'B', 8, 0),
              (b'PIC', 'G', 4, 0), (b'PHOTO', 'P', 4, 0), (b'NOTE', 'M', 4, 0), (b'RAW', 'Q', 6, 0)]

    def stamp(y, mo, d, ms=0):
        return struct.pack('<II', julian(y, mo, d), ms)
    rows = [
        [stamp(2021, 6, 9, 49530000), struct.pack('<i', -2**31), struct.pack('<q', 2**63 - 1),
         struct.pack('<d', 0.1), struct.pack('<I', blob), struct.pack('<I', picture), struct.pack('<I', text),
         b'\x00\\\xffab\x00'],
        [stamp(0, 1, 1), struct.pack('<i', 2**31 - 1), struct.pack('<q', -2**63), struct.pack('<d', 5e-324),
         struct.pack('<I', empty), struct.pack('<I', 0), struct.pack('<I', picture), b'abcdef'],
        [stamp(10000, 1, 1), struct.pack('<i', 0), struct.pack('<q', 0), struct.pack('<Q', 0x7FF8000000000001),
         struct.pack('<I', 0), struct.pack('<I', blob), struct.pack('<I', 0), b'      '],
        [stamp(1, 1, 1), struct.pack('<i', 7), struct.pack('<q', 15), struct.pack('<d', -1e308),
         struct.pack('<I', 0), struct.pack('<I', 0), struct.pack('<I', 0), b'zzzzzz'],
    ]
    return dbf(0x30, fields, rows), memo


def big_table(records):
    """Enough records to be cut into chunks, text that needs escaping."""
    fields = [(b'ID', 'N', 8, 0), (b'WORD', 'C', 12, 0), (b'AMOUNT', 'N', 10, 2), (b'DAY', 'D', 8, 0),
              (b'OK', 'L', 1, 0)]
    rows = []
    words = [b'plain', b'tab\there', b'back\\', b'caf\xe9', b'', b'line\nbreak']
    for i in range(records):
        rows.append([b'%8d' % i, words[i % len(words)], b'%10.2f' % (i / 7), b'%04d%02d%02d' % (1990 + i % 30, 1 + i % 12, 1 + i % 28),
                     b'TFY?'[i % 4:i % 4 + 1]])
    return dbf(0x03, fields, rows, deleted=set(range(0, records, 97)))


# ---- What dbfview says ----------------------------------------------------------

class Dbfview:
    def __init__(self, program):
        self.program = program

    def run(self, args):
        r = subprocess.run([self.program] + args, capture_output=True, timeout=300)
        return r.returncode, r.stdout, r.stderr.decode(errors='replace')

    def jsonl(self, path, options):
        status, out, err = self.run(['-f', 'jsonl', '--jobs', '1'] + options + [path])
        if status != 0:
            return None
        return [json.loads(line, parse_float=D, parse_int=D, object_pairs_hook=list)
                for line in out.decode().splitlines()]

    def columns(self, path, options):
        """The fields as --columns lists them: [name, type, length, decimals, kind]."""
        selected = [o for i, o in enumerate(options) if i > 0 and options[i - 1] in ('-S', '--select')]
        args = ['-f', 'jsonl', '--columns'] + (['--select'] + selected if selected else []) + [path]
        status, out, err = self.run(args)
        if status != 0:
            raise RuntimeError('--columns failed on %s: %s' % (path, err))
        return [dict(json.loads(line, parse_int=int)) for line in out.decode().splitlines()]


# ---- The mapping, and what a value must become ------------------------------------

def expected_type(c, text_columns=False):
    """A field's column type as information_schema gives it:
    (data_type, character length, numeric precision, numeric scale)."""
    kind, letter, n, d = c['kind'], c['type'], int(c['length']), int(c['decimals'])
    if kind == 'text':
        return ('text', None, None, None) if text_columns or n == 0 else ('character varying', n, None, None)
    if kind == 'memo text':
        return ('text', None, None, None)
    if kind == 'integer':
        return ('integer', None, 32, 0)
    if kind == 'decimal':
        if letter == 'Y':
            return ('numeric', None, 19, 4)
        if n == 0 or d > n:
            return ('numeric', None, None, None)
        if d > 0:
            return ('numeric', None, n, d)
        if n <= 9:
            return ('integer', None, 32, 0)
        if n <= 18:
            return ('bigint', None, 64, 0)
        return ('numeric', None, n, 0)
    if kind == 'float':
        return ('double precision', None, 53, None)
    if kind == 'date':
        return ('date', None, None, None)
    if kind == 'datetime':
        return ('timestamp without time zone', None, None, None)
    if kind == 'logical':
        return ('boolean', None, None, None)
    if kind == 'binary':
        return ('bytea', None, None, None)
    raise ValueError(kind)


MISFIT = object()  # the type cannot hold the value: null, with a note
ANY_BYTES = object()  # binary data of a size not known


def digits(value):
    """Whole and fraction digits of a decimal, zeros around it left out."""
    if value == 0:
        return 0, 0
    sign, ds, exp = value.normalize().as_tuple()
    whole = max(len(ds) + exp, 0)
    return whole, max(-exp, 0)


def memo_cap(all_columns):
    memos = sum(1 for c in all_columns if c['kind'] in ('memo text', 'binary') and c['type'] != 'Q')
    return max(MEMO_FLOOR, min(MEMO_CAP, MEMO_TOTAL // memos)) if memos else MEMO_CAP


def expected_value(v, t, cap):
    """What PostgreSQL must hold for JSON Lines' value v in a column of type t."""
    if v is None:
        return None
    kind = t[0]
    if kind == 'character varying' or kind == 'text':
        # NUL (memo text may hold it) is left out: PostgreSQL's text holds none.
        v = v.replace('\x00', '')
        return v if kind == 'text' or len(v) <= t[1] else MISFIT
    if kind == 'boolean':
        return v
    if kind in ('integer', 'bigint'):
        bits = 31 if kind == 'integer' else 63
        return v if v == v.to_integral_value() and -2**bits <= v < 2**bits else MISFIT
    if kind == 'numeric':
        if t[2] is None:
            return v
        whole, fraction = digits(v)
        return v if whole <= t[2] - t[3] and fraction <= t[3] else MISFIT
    if kind == 'double precision':
        f = float(v)
        return v if f not in (float('inf'), float('-inf')) and (f != 0 or v == 0) else MISFIT
    if kind in ('date', 'timestamp without time zone'):
        year = int(re.match(r'-?\d+', v).group(0))
        return v if 1 <= year <= 9999 else MISFIT
    if kind == 'bytea':
        m = re.fullmatch(r'\((.*), (\d+) bytes\)', v)
        if m:
            return min(int(m.group(2)), cap)
        # The filter's placeholder (no memo file) holds no data, NULL; a
        # size not known may be any.
        return ANY_BYTES if re.fullmatch(r'\((OLE Field|Picture|Binary Data)\)', v) else None
    raise ValueError(kind)


def same(kind, want, got):
    if kind == 'double precision':
        return float(want) == float(got)
    if kind == 'bytea':
        if not isinstance(got, str) or not got.startswith('\\x'):
            return False
        size = (len(got) - 2) // 2
        return want is ANY_BYTES or size == want
    if isinstance(want, D):
        return isinstance(got, D) and want == got
    return want == got and type(want) == type(got)


class Checker:
    def __init__(self, server, dbfview):
        self.server = server
        self.dbfview = dbfview
        self.failures = []
        self.tables = self.cells = self.misfits = self.nuls = 0

    def fail(self, what, message):
        self.failures.append('%s: %s' % (what, message))

    def load(self, what, path, table, options=(), text_columns=False, check=True, expect_rows=None):
        """Loads the table's SQL and compares it with JSON Lines; the SQL."""
        options = list(options)
        args = ['-f', 'sql', '--table', table] + options + [path]
        status, script, err = self.dbfview.run(args)
        if status != 0:
            self.fail(what, 'dbfview -f sql failed (%d): %s' % (status, err))
            return None
        code, out, perr = self.server.load(script)
        if code != 0:
            self.fail(what, 'psql failed (%d): %s' % (code, perr.decode(errors='replace')[-2000:]))
            return script
        if check:
            self.compare(what, path, table, options, text_columns, err, expect_rows)
        return script

    def compare(self, what, path, table, options, text_columns, notes, expect_rows):
        json_options = [o for o in options if o not in ('--text-columns', '--no-drop', '--no-create')]
        jsonl = self.dbfview.jsonl(path, json_options)
        if jsonl is None:
            self.fail(what, 'dbfview -f jsonl failed')
            return
        if expect_rows is not None:
            jsonl = jsonl * expect_rows
        fields = self.dbfview.columns(path, json_options)
        cap = memo_cap(self.dbfview.columns(path, []))
        types = []
        if '-p' in options or '--record-positions' in options:
            types.append(('bigint', None, 64, 0))
        if '-d' in options or '--deleted' in options:
            types.append(('boolean', None, None, None))
        types += [expected_type(c, text_columns) for c in fields]
        declared = self.server.rows(
            'SELECT json_build_array(column_name, data_type, character_maximum_length, numeric_precision, '
            'numeric_scale) FROM information_schema.columns WHERE table_schema = \'public\' AND table_name = %s '
            'ORDER BY ordinal_position' % literal(table))
        names = [c[0] for c in declared]
        got_types = [tuple(None if x is None else x if isinstance(x, str) else int(x) for x in c[1:]) for c in declared]
        if got_types != types:
            for i, (g, w) in enumerate(zip(got_types, types)):
                if g != w:
                    self.fail(what, 'column %d (%s): declared %s, the mapping gives %s' % (i + 1, names[i], g, w))
            if len(got_types) != len(types):
                self.fail(what, '%d columns declared, %d expected' % (len(got_types), len(types)))
            return
        rows = self.server.rows('SELECT row_to_json(t) FROM %s AS t ORDER BY ctid' % identifier(table))
        if len(rows) != len(jsonl):
            self.fail(what, '%d rows in the server, %d in JSON Lines' % (len(rows), len(jsonl)))
            return
        self.tables += 1
        misfit_columns, nul_columns = set(), set()
        shown = 0
        for r, (want_row, got_row) in enumerate(zip(jsonl, rows)):
            if [k for k, _ in got_row] != names or len(want_row) != len(names):
                self.fail(what, 'row %d: keys %s, JSON Lines %s' % (r + 1, [k for k, _ in got_row], [k for k, _ in want_row]))
                return
            for c, ((key, v), (_, got)) in enumerate(zip(want_row, got_row)):
                self.cells += 1
                want = expected_value(v, types[c], cap)
                if isinstance(v, str) and '\x00' in v and types[c][0] in ('text', 'character varying'):
                    nul_columns.add(names[c])
                if want is MISFIT:
                    misfit_columns.add(names[c])
                    self.misfits += 1
                    want = None
                ok = got is None if want is None else (got is None and want is ANY_BYTES) or (got is not None and same(types[c][0], want, got))
                if not ok and shown < 5:
                    shown += 1
                    self.fail(what, 'row %d, %s (%s): server %r, JSON Lines %r' % (r + 1, names[c], types[c][0], got, v))
        said = set(re.findall(r'dbfview: note: (.*?): a value that .*? cannot hold is given as null', notes))
        if said != misfit_columns:
            self.fail(what, 'notes on values given as null for %s, expected for %s' % (sorted(said), sorted(misfit_columns)))
        said = set(re.findall(r'dbfview: note: (.*?): NUL bytes in its text are left out', notes))
        if said != nul_columns:
            self.fail(what, 'notes on NUL bytes left out for %s, expected for %s' % (sorted(said), sorted(nul_columns)))
        self.nuls += len(nul_columns)


def corpus_tables(corpus):
    found = []
    for root, dirs, files in os.walk(corpus):
        dirs.sort()
        for f in sorted(files):
            if f.lower().endswith('.dbf'):
                found.append(os.path.join(root, f))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--dbfview', required=True)
    ap.add_argument('--corpus', required=True)
    ap.add_argument('--fixtures', required=True)
    args = ap.parse_args()
    programs = find_programs()
    if programs is None:
        print('PostgreSQL is not installed (Debian package postgresql: initdb, pg_ctl, psql): skipped')
        return 77
    # A run that ctest ends at its timeout still stops the server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(1))
    server = Server(programs)
    try:
        server.start()
        return check_all(server, Dbfview(args.dbfview), args)
    finally:
        server.stop()


def check_all(server, dbfview, args):
    check = Checker(server, dbfview)
    scratch = os.path.join(server.folder, 'tables')
    os.mkdir(scratch)

    # The tables of others.
    tables = []
    if os.path.isdir(args.corpus):
        tables += corpus_tables(args.corpus)
    else:
        print('no corpus at %s: its tables are not loaded' % args.corpus)
    tables += sorted(glob.glob(os.path.join(args.fixtures, '*.dbf')))
    loaded = 0
    for i, path in enumerate(tables):
        status, _, err = dbfview.run(['-f', 'jsonl', '--limit', '0', path])
        if status != 0:
            print('not a table dbfview reads, not loaded: %s (%s)' % (path, err.strip().splitlines()[-1:]))
            continue
        loaded += 1
        check.load(os.path.relpath(path, os.path.dirname(args.corpus)), path, 't%03d' % i)

    # Tables made to go wrong.
    hostile = os.path.join(scratch, 'hostile.dbf')
    with open(hostile, 'wb') as f:
        f.write(hostile_table())
    name = 'hostile "table"; DROP'
    script = check.load('hostile', hostile, name)
    status, _, err = dbfview.run(['-f', 'sql', '--table', name, hostile])
    for column in ('select', 'user', 'DAY'):
        if '%s: 1 cell holds no' % column not in err or 'given as null' not in err:
            check.fail('hostile', 'no note that %s has a cell given as null: %s' % (column, err))
    if script is not None and b'\\.\nCOMMIT;\n' not in script:
        check.fail('hostile', 'the script does not end with the end marker and COMMIT')
    fox = os.path.join(scratch, 'fox.dbf')
    fox_bytes, memo = foxpro_table()
    with open(fox, 'wb') as f:
        f.write(fox_bytes)
    with open(os.path.join(scratch, 'fox.fpt'), 'wb') as f:
        f.write(memo)
    fox_sql = check.load('foxpro', fox, 'Größe')
    status, many, err = dbfview.run(['-f', 'sql', '--table', 'Größe', '--jobs', '3', fox])
    if status != 0 or many != fox_sql:
        check.fail('foxpro, 3 jobs', 'the SQL of 3 jobs differs from one job\'s: %s' % err)
    blobs = server.rows('SELECT json_build_array("PIC", "PHOTO", "RAW") FROM "Größe" ORDER BY ctid')
    want = [[BLOB, b'PNG..', b'\x00\\\xffab\x00'], [b'', None, b'abcdef'], [None, BLOB, b'      '], [None, None, b'zzzzzz']]
    got = [[None if x is None else bytes.fromhex(x[2:]) for x in row] for row in blobs]
    if got != want:
        check.fail('foxpro', 'binary data %r, expected %r' % (got, want))

    # The options that choose records and columns, once into the server.
    big = os.path.join(scratch, 'big.dbf')
    with open(big, 'wb') as f:
        f.write(big_table(120000))
    opts = ['-d', '-p', '--select', 'ok,word,ID', '--skip', '5', '--limit', '1000']
    check.load('big with ' + ' '.join(opts), big, 'chosen', opts)
    check.load('hostile, text columns', hostile, 'as_text', ['--text-columns'], text_columns=True)
    # Appending: the table made once, then its rows again without CREATE.
    check.load('twice, first', hostile, 'twice', check=False)
    check.load('twice, appended', hostile, 'twice', ['--no-create'], expect_rows=2)

    # --jobs: byte for byte what one job writes.
    one = check.load('big, one job', big, 'big', ['--jobs', '1'])
    status, many, err = dbfview.run(['-f', 'sql', '--table', 'big', '--jobs', '4', big])
    if status != 0 or many != one:
        check.fail('big, 4 jobs', 'the SQL of 4 jobs differs from one job\'s (%d and %d bytes)' %
                   (len(many), len(one or b'')))

    print('%d loads compared (%d tables of the corpus and fixtures, the rest made here): %d cells; %d given as '
          'null because their column\'s type cannot hold them; NUL bytes left out in %d columns' %
          (check.tables, loaded, check.cells, check.misfits, check.nuls))
    for f in check.failures:
        print('FAIL ' + f)
    return 1 if check.failures else 0


if __name__ == '__main__':
    sys.exit(main())
