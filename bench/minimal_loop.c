/* The yardstick: a page of C that writes a table as dbfview --format csv
 * does, byte for byte, for the benchmark's shapes, and no more.  It maps
 * the table (and its .fpt memo file), scans each cell 16 bytes at a time
 * for the bytes that need care, decodes single-byte code pages through a
 * 256-entry table straight into one 256 KiB output buffer, and writes
 * that buffer to standard output when it is full.
 *
 *   minimal_loop TABLE.dbf > out.csv
 *
 * What it knows: character (C), numeric and float (N, F, trimmed), date
 * (D, ISO), logical (L, true/false), and Visual FoxPro's integer (I),
 * currency (Y), datetime (T), double (B) and memo (M, .fpt) fields; the
 * language drivers 0x26 and 0x65 (code page 866) and anything else as
 * code page 1252; deleted records left out.  It checks nothing it does not
 * need to: it is a benchmark, for tables the benchmark writes.  Doubles
 * go through the C++ library's shortest form (minimal_double.cpp). */
#define _GNU_SOURCE
#include <emmintrin.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kOut = 256 * 1024, kRoom = 4 * 65536 + 64 };

static char out[kOut + kRoom];
static size_t used;

static void flush_out(void) {
  size_t done = 0;
  while (done < used) {
    ssize_t w = write(1, out + done, used - done);
    if (w <= 0) exit(1);
    done += (size_t)w;
  }
  used = 0;
}
/* Room for n bytes at out + used. */
static inline char *room(size_t n) {
  if (used + n > kOut) flush_out();
  return out + used;
}

/* The UTF-8 of each byte: entry[b][0] its length, then up to 4 bytes. */
static unsigned char table[256][8];
/* 1 for a byte that CSV must quote, 2 for one that needs the table. */
static unsigned char care[256];

static void build_table(const char *codepage) {
  iconv_t cd = iconv_open("UTF-8", codepage);
  if (cd == (iconv_t)-1) exit(2);
  for (int b = 0; b < 256; ++b) {
    char in = (char)b, o[8];
    char *ip = &in, *op = o;
    size_t il = 1, ol = sizeof o;
    iconv(cd, NULL, NULL, NULL, NULL);
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) {
      memcpy(o, "\xEF\xBF\xBD", 3);
      op = o + 3;
    }
    table[b][0] = (unsigned char)(op - o);
    memcpy(&table[b][1], o, (size_t)(op - o));
    care[b] = b >= 0x80 ? 2 : (b == ',' || b == '"' || b == '\r' || b == '\n') ? 1 : 0;
  }
  iconv_close(cd);
}

/* Whether the n bytes at p hold one that needs care: 16 at a time. */
static inline int needs_care(const unsigned char *p, size_t n) {
  size_t k = 0;
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n');
  for (; k + 16 <= n; k += 16) {
    __m128i v = _mm_loadu_si128((const __m128i *)(p + k));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (_mm_movemask_epi8(_mm_or_si128(m, v)) != 0) return 1;
  }
  int c = 0;
  for (; k < n; ++k) c |= care[p[k]];
  return c;
}

/* A text cell: decoded, quoted when it must be. */
static void text_cell(const unsigned char *p, size_t n) {
  char *o = room(4 * n + 3 + 2 * n);
  if (!needs_care(p, n)) {
    memcpy(o, p, n);
    used += n;
    return;
  }
  int quote = 0;
  char *d = o + 1;
  for (size_t k = 0; k < n; ++k) {
    const unsigned char *e = table[p[k]];
    memcpy(d, e + 1, 4);
    d += e[0];
    quote |= care[p[k]] & 1;
  }
  if (!quote) {
    memmove(o, o + 1, (size_t)(d - o - 1));
    used += (size_t)(d - o - 1);
    return;
  }
  /* Rare: quoted, each quote mark doubled. */
  size_t len = (size_t)(d - o - 1);
  char tmp[4 * 65536];
  memcpy(tmp, o + 1, len);
  d = o;
  *d++ = '"';
  for (size_t k = 0; k < len; ++k) {
    if (tmp[k] == '"') *d++ = '"';
    *d++ = tmp[k];
  }
  *d++ = '"';
  used += (size_t)(d - o);
}

static inline void put(const char *s, size_t n) {
  memcpy(room(n), s, n);
  used += n;
}

static size_t utoa(char *d, uint64_t v) {
  char t[24];
  size_t n = 0;
  do t[n++] = (char)('0' + v % 10); while ((v /= 10) != 0);
  for (size_t k = 0; k < n; ++k) d[k] = t[n - 1 - k];
  return n;
}

/* Julian day number to the civil date. */
static void civil(int32_t jd, int *y, int *m, int *d) {
  int64_t a = jd + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
  int64_t dd = (4 * c + 3) / 1461, e = c - 1461 * dd / 4, mm = (5 * e + 2) / 153;
  *d = (int)(e - (153 * mm + 2) / 5 + 1);
  *m = (int)(mm + 3 - 12 * (mm / 10));
  *y = (int)(100 * b + dd - 4800 + mm / 10);
}

/* bench/minimal_double.cpp */
size_t minimal_shortest_double(char *dst, double v);

struct field {
  char type;
  unsigned offset, length;
};

static const unsigned char *memo;
static size_t memo_size, memo_block;

static uint32_t be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: minimal_loop TABLE.dbf\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  const unsigned char *t = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (t == MAP_FAILED) return 1;
  uint32_t count;
  uint16_t hlen, rlen;
  memcpy(&count, t + 4, 4);
  memcpy(&hlen, t + 8, 2);
  memcpy(&rlen, t + 10, 2);
  build_table(t[29] == 0x26 || t[29] == 0x65 ? "CP866" : "CP1252");

  struct field fields[1024];
  size_t nf = 0, pos = 1;
  for (size_t at = 32; at + 32 <= hlen && t[at] != 0x0D && nf < 1024; at += 32) {
    struct field f = {(char)t[at + 11], (unsigned)pos, t[at + 16]};
    if (f.type == 'C') f.length |= (unsigned)t[at + 17] << 8;
    pos += f.length;
    if (f.type == '0') continue; /* _NullFlags: no column */
    size_t n = strnlen((const char *)t + at, 11);
    if (nf > 0) put(",", 1);
    text_cell(t + at, n);
    fields[nf++] = f;
    if (f.type == 'M' && memo == NULL) {
      /* The memo file beside the table: .fpt for Visual FoxPro. */
      char name[4096];
      snprintf(name, sizeof name, "%.*s.fpt", (int)(strlen(argv[1]) - 4), argv[1]);
      int mfd = open(name, O_RDONLY);
      struct stat ms;
      if (mfd >= 0 && fstat(mfd, &ms) == 0) {
        memo = mmap(NULL, (size_t)ms.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, mfd, 0);
        memo_size = (size_t)ms.st_size;
        memo_block = (size_t)memo[6] << 8 | memo[7];
      }
    }
  }
  put("\r\n", 2);

  const unsigned char *rec = t + hlen;
  for (uint32_t r = 0; r < count; ++r, rec += rlen) {
    if (rec[0] == '*') continue;
    for (size_t i = 0; i < nf; ++i) {
      if (i > 0) out[used++] = ',';
      const struct field *f = &fields[i];
      const unsigned char *p = rec + f->offset;
      size_t n = f->length;
      char *o = room(64 + 4 * n);
      switch (f->type) {
        case 'C':
          while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
          text_cell(p, n);
          break;
        case 'N':
        case 'F':
          while (n > 0 && p[n - 1] == ' ') --n;
          while (n > 0 && *p == ' ') ++p, --n;
          memcpy(o, p, n);
          used += n;
          break;
        case 'D':
          if (p[0] == ' ' || p[0] == 0) break;
          memcpy(o, p, 4), o[4] = '-', memcpy(o + 5, p + 4, 2), o[7] = '-', memcpy(o + 8, p + 6, 2);
          used += 10;
          break;
        case 'L':
          switch (p[0]) {
            case 'T': case 't': case 'Y': case 'y': memcpy(o, "true", 4), used += 4; break;
            case 'F': case 'f': case 'N': case 'n': memcpy(o, "false", 5), used += 5; break;
          }
          break;
        case 'I': {
          int32_t v;
          memcpy(&v, p, 4);
          if (v < 0) *o++ = '-', ++used;
          used += utoa(o, v < 0 ? (uint64_t)(-(int64_t)v) : (uint64_t)v);
          break;
        }
        case 'Y': {
          int64_t v;
          memcpy(&v, p, 8);
          uint64_t a = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
          size_t k = 0;
          if (v < 0) o[k++] = '-';
          k += utoa(o + k, a / 10000);
          o[k++] = '.';
          uint64_t frac = a % 10000;
          for (int d = 3; d >= 0; --d) o[k + (size_t)d] = (char)('0' + frac % 10), frac /= 10;
          used += k + 4;
          break;
        }
        case 'T': {
          int32_t jd, ms;
          memcpy(&jd, p, 4);
          memcpy(&ms, p + 4, 4);
          if (jd == 0 && ms == 0) break;
          int y, m, d;
          civil(jd, &y, &m, &d);
          const int s = ms / 1000;
          const int parts[6] = {y / 100, y % 100, m, d, s / 3600, s / 60 % 60};
          static const char kSep[6] = {0, 0, '-', '-', 'T', ':'};
          size_t k = 0;
          for (int j = 0; j < 6; ++j) {
            if (kSep[j]) o[k++] = kSep[j];
            o[k++] = (char)('0' + parts[j] / 10), o[k++] = (char)('0' + parts[j] % 10);
          }
          o[k++] = ':', o[k++] = (char)('0' + s % 60 / 10), o[k++] = (char)('0' + s % 10);
          used += k;
          break;
        }
        case 'B': {
          double v;
          memcpy(&v, p, 8);
          used += minimal_shortest_double(o, v);
          break;
        }
        case 'M': {
          uint32_t block;
          memcpy(&block, p, 4);
          if (block == 0 || memo == NULL) break;
          size_t at = (size_t)block * memo_block;
          if (at + 8 > memo_size) break;
          size_t len = be32(memo + at + 4);
          if (len > memo_size - at - 8) len = memo_size - at - 8;
          room(6 * len + 8);
          text_cell(memo + at + 8, len);
          break;
        }
        default:
          break;
      }
    }
    memcpy(room(2), "\r\n", 2);
    used += 2;
  }
  flush_out();
  return 0;
}
