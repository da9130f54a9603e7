// Fuzz target: the whole host sequence on one input taken as a table file.
//
// The input is the table file itself.  Its first four bytes (the version
// byte and the date of last update, which the reader never looks at) also
// choose what the host does, so every table file is a seed as it stands:
//
//   byte 0  bit 0: open as type 1202 instead of 1201
//           bit 1: a second host that reads short and moves the file
//                  between calls, but never fails
//           bit 2: a third host that fails calls (and reads short and
//                  moves the file when bit 1 is set too)
//           bit 3: restore resumption points on a second instance as well
//           bits 4-7: stop pattern: 0 never stop, 1-14 stop after every
//                  n-th record, 15 stop at random
//   byte 1  short-read limit (odd: a random size up to it, even: exactly it)
//   byte 2  bits 0-3: fault rate in 64ths; bits 4-7: move rate in 16ths
//   byte 3  seed of the host's choices
//
// Every run is deterministic: all choices come from a generator seeded by
// those bytes and the input's size.
//
// What is checked, beyond surviving:
//  - every cell is a null pointer or a NUL-terminated text of at most 905
//    bytes (255 but for C fields of two-byte lengths, cut there) inside
//    the instance's cell buffer; a record break follows
//    exactly one cell per column; every callback gets the user words last;
//  - a pass from the first record to the end sends no more record breaks
//    than the records the header counts and the file holds, on the record
//    grid, in file order, and ends with one end break;
//  - the fields are the descriptors before the terminator (or as many as
//    the header length gives), at most 400 of them shown;
//  - a record read by its position has the cells that its bytes give by an
//    independent rule of each type (bytes past the end of the file count
//    as 255); so does every record of a pass in a table whose record
//    length matches its fields;
//  - in such a table the records between two that are delivered are all
//    marked deleted, a record read by its position repeats its cells, and
//    a told position equals nextRecordPos;
//  - on the plain host, the host calls between two record breaks are
//    bounded by the records consumed and by the bytes the file holds, not
//    by what the descriptors claim;
//  - restoring a resumption point, on the same instance or another one,
//    replays the cells and positions of the first pass from that point;
//  - a host that reads short or moves the file gives exactly what a plain
//    host gives;
//  - after a host that fails calls, the same instance opened again on a
//    sound host replays the first pass from any resumption point (on a new
//    reader when a refill's seek failed and its read went on from wherever
//    the file stood: those bytes stay the window until the reader leaves
//    it);
//  - a type id other than 1201 and 1202 is refused and changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbfformat.h"
#include "memblock.h"
#include "output_routines.h"
#include "vsdbs.h"

namespace {

// Larger inputs are cut: deep enough for many windows and records, small
// enough to keep every execution fast.
constexpr size_t kMaxInput = 64 * 1024;
constexpr uint32_t kUser2 = 0x5EEDF00Du;
// Tables whose pass would take more bytes than this are not run.  Bytes
// past the end of the file cost no host call once the reader knows the
// file's size; a failing host may keep it from learning it (its end seek
// fails), and then each such byte costs a refill: that host gives up on a
// header whose pass would read this many past the end, and after so many
// calls.
constexpr uint64_t kPassBudget = 1u << 22;
constexpr uint64_t kPastEndBudget = 1u << 12;
constexpr uint64_t kCallBudget = 1u << 16;

[[noreturn]] void fail(const char *what, unsigned long long a = 0, unsigned long long b = 0) {
  std::fprintf(stderr, "invariant failed: %s (%llu, %llu)\n", what, a, b);
  std::abort();
}
#define CHECKV(cond, a, b)                                                              \
  do {                                                                                   \
    if (!(cond)) fail(#cond, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b)); \
  } while (0)
#define CHECK(cond) CHECKV(cond, 0, 0)

// splitmix64: small, fast, and the same on every platform.
struct Rng {
  uint64_t state;
  uint32_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(uint32_t num, uint32_t den) { return below(den) < num; }
};

struct Control {
  bool type1202 = false, awkward = false, faulty = false, secondInstance = false;
  unsigned stopPeriod = 0, shortLimit = 0, faultRate = 0, moveRate = 0;
  uint64_t seed = 0;
};

Control controlOf(const uint8_t *data, size_t size) {
  uint8_t b[4] = {};
  for (size_t i = 0; i < 4 && i < size; ++i) b[i] = data[i];
  Control c;
  c.type1202 = b[0] & 1;
  c.awkward = b[0] & 2;
  c.faulty = b[0] & 4;
  c.secondInstance = b[0] & 8;
  c.stopPeriod = b[0] >> 4;
  c.shortLimit = b[1];
  c.faultRate = (b[2] & 15u) + 1;
  c.moveRate = b[2] >> 4;
  c.seed = (uint64_t{b[3]} << 32) ^ (uint64_t{b[1]} << 8) ^ b[2] ^ (uint64_t{size} << 40);
  return c;
}

// What the host knows of the table from its own reading of the header: a
// byte past the end counts as -1, as the reader takes it.
struct Field {
  uint8_t type;
  uint32_t length;
};

// The longest cell: the cell text of the layout with 8-byte pointers, less
// its NUL.  Only a C field of a two-byte length is longer; its text is cut.
constexpr size_t kLongestCell = 905;

struct Layout {
  uint32_t size = 0;
  uint32_t headerCount = 0;
  uint16_t headerLength = 0, recordLength = 0;
  int fieldCount = 0, fieldsShown = 0;
  std::vector<Field> shown;  // type and length of each shown field
  uint64_t recordBytes = 0;  // what the fields claim of a record, its flag included
  uint32_t bound = 0;       // most records a pass may deliver
  bool consistent = false;  // record length = 1 + the sum of the field lengths
  uint64_t passBytes = 0;   // bytes a pass reads at most
  int flag(const uint8_t *data, size_t size, uint64_t k) const {
    const uint64_t at = headerLength + k * recordLength;
    return at < size ? data[at] : -1;
  }
};

Layout layoutOf(const uint8_t *data, size_t size) {
  auto at = [&](size_t i) -> uint32_t { return i < size ? data[i] : static_cast<uint32_t>(-1); };
  Layout l;
  l.size = static_cast<uint32_t>(size);
  l.headerCount = dbf::le32(at(4), at(5), at(6), at(7));
  l.headerLength = static_cast<uint16_t>(at(8) + 256u * at(9));
  l.recordLength = static_cast<uint16_t>(at(10) + 256u * at(11));
  auto byteAt = [&](uint32_t i) { return static_cast<int>(at(i)); };
  // Level 7 headers have 48-byte descriptors (dbfformat.h's rule).
  const bool level7 = dbf::isLevel7(l.headerLength, l.recordLength, byteAt);
  const dbf::DescriptorLayout &layout = level7 ? dbf::kLevel7Layout : dbf::kShortLayout;
  l.fieldCount = level7 ? dbf::level7Fields(l.headerLength, byteAt).count : dbf::fieldCount(l.headerLength, byteAt);
  l.fieldsShown = l.fieldCount > dbf::kFieldLimit ? dbf::kFieldLimit : l.fieldCount;
  // C fields take two-byte lengths where only those add up (dbfformat.h).
  auto byteOf = [&](int i, uint32_t offset) { return static_cast<uint8_t>(at(layout.at(static_cast<uint32_t>(i)) + offset)); };
  dbf::RecordLengths sums;
  for (int i = 0; i < l.fieldCount; ++i)
    sums.add(byteOf(i, layout.typeAt), byteOf(i, layout.lengthAt), byteOf(i, layout.decimalsAt));
  const dbf::LengthReading reading = level7 ? dbf::LengthReading::kOneByte : sums.reading(l.recordLength);
  for (int i = 0; i < l.fieldsShown; ++i)
    l.shown.push_back({byteOf(i, layout.typeAt), dbf::fieldLength(byteOf(i, layout.typeAt), byteOf(i, layout.lengthAt),
                                                                  byteOf(i, layout.decimalsAt), reading)});
  // Records whose deletion flag lies inside the file: a loose bound that
  // every reading of "present" stays within.
  uint32_t flags = 0;
  if (l.recordLength != 0 && size > l.headerLength)
    flags = static_cast<uint32_t>((size - l.headerLength + l.recordLength - 1) / l.recordLength);
  l.bound = flags < l.headerCount ? flags : l.headerCount;
  const uint64_t sum = reading == dbf::LengthReading::kTwoByte ? sums.twoByte : sums.oneByte;
  l.recordBytes = sum;
  l.consistent = sum == l.recordLength;
  l.passBytes = uint64_t{l.bound} * sum + uint64_t{layout.size} * static_cast<uint32_t>(l.fieldCount > 0 ? l.fieldCount : 0);
  return l;
}

// ---- The host's file ------------------------------------------------------

// The test's memory block file, not logging (a run makes millions of
// calls), driven by the input's choices: short reads, faults, and a failed
// read's meaningless count, all from one generator.
struct FuzzFile {
  vwtest::MemBlockFile host;
  const uint8_t *data = nullptr;  // the table, exactly the input's size
  uint32_t size = 0;
  Rng rng{0};
  bool shortReads = false, moves = false, faults = false;
  unsigned shortLimit = 0, faultRate = 0, moveRate = 0;
  // A refill whose seek failed reads wherever the file stands, and the
  // reader keeps those bytes as its window until it leaves it (the read
  // that follows the seek decides, and it succeeded).
  bool seekFailed = false, staleWindow = false;

  VwBlockFile handle() { return host.handle(); }
  uint64_t calls() const { return host.callCount; }
  int faultsInjected() const { return host.faultsInjected; }
  bool failNow() { return faults && rng.chance(faultRate, 64); }
  // The host's own use of the file between two calls into the filter.
  void maybeMove() {
    if (moves && rng.chance(moveRate + 1, 16)) host.position = rng.below(size + 64);
  }
  void heal() { shortReads = moves = faults = false; }

  // Which calls fail, decided in the order the calls come.
  bool decide(const vwtest::HostCall &c) {
    switch (c.slot) {
      case vwtest::kRead:
        if (failNow()) {
          host.countOnFailedRead = rng.below(65536);  // a failed read's count means nothing
          return true;
        }
        if (seekFailed) staleWindow = true;
        return false;
      case vwtest::kSeek:
        if (c.origin != VW_SEEK_SET && c.origin != VW_SEEK_END)
          fail("the reader seeks only from the start or the end", static_cast<unsigned>(c.origin));
        seekFailed = failNow();
        return seekFailed;
      case vwtest::kTell: return failNow();
      default: fail("the reader never closes the table file");
    }
  }

  FuzzFile(const uint8_t *d, size_t n, uint64_t seed) : host(std::vector<uint8_t>(d, d + n)), rng{seed} {
    data = host.data.data();
    size = static_cast<uint32_t>(n);
    host.logCalls = false;
    host.poisonPastEnd = 16;
    host.failIf = [this](const vwtest::HostCall &c) { return decide(c); };
    host.readLimit = [this](uint32_t n) {
      if (!shortReads || shortLimit == 0) return n;
      const uint32_t limit = (shortLimit & 1) ? 1 + rng.below(shortLimit) : shortLimit;
      return n > limit ? limit : n;
    };
    host.setOpenHandler([](VwBlockFile *, int32_t, const void *, int32_t) -> int32_t {
      fail("the table reader opens no file");
    });
  }
  FuzzFile(const FuzzFile &) = delete;
  FuzzFile &operator=(const FuzzFile &) = delete;
};

// ---- The cells a record's bytes give ---------------------------------------

// The log entries ('C' length bytes, or 'N') of the record at `position`, by
// each type's rule applied to the file's bytes, 255 where the file has
// ended.  Written from the format's rules, not from the filter's code.
std::string expectedCells(const Layout &l, const uint8_t *data, uint32_t position) {
  std::string out;
  uint64_t at = position;
  for (const Field &f : l.shown) {
    std::string bytes(f.length, '\xFF');
    for (uint32_t k = 0; k < f.length; ++k)
      if (at + k < l.size) bytes[k] = static_cast<char>(data[at + k]);
    at += f.length;
    std::string cell;
    const size_t firstText = bytes.find_first_not_of(' ');
    switch (f.type) {
      case 'M': cell = "(Memo File)"; break;
      case 'G': cell = "(OLE Field)"; break;
      case 'B': cell = "(Binary Data)"; break;
      case 'D': {  // YYYYMMDD as MM/DD/YY; a short field lacks its last digits
        std::string d = bytes.substr(0, 8);
        d.resize(8, ' ');
        cell = {d[4], d[5], '/', d[6], d[7], '/', d[2], d[3]};
        break;
      }
      case 'L': {
        const char c = firstText == std::string::npos ? ' ' : bytes[firstText];
        cell = c == 'Y' || c == 'y'   ? "YES"
               : c == 'T' || c == 't' ? "TRUE"
               : c == 'N' || c == 'n' ? "NO"
               : c == 'F' || c == 'f' || c == ' ' ? "FALSE"
                                                  : "UNKNOWN";
        break;
      }
      case 'N':
      case 'F': cell = firstText == std::string::npos ? "" : bytes.substr(firstText); break;
      case 'C': cell = bytes.substr(0, std::min(bytes.find_last_not_of(' ') + 1, kLongestCell)); break;  // npos + 1 is 0
      default: cell = bytes; break;
    }
    if (cell.empty()) {
      out += 'N';
    } else {  // the host sees the text up to its first NUL
      const size_t n = strnlen(cell.data(), cell.size());
      out += 'C';
      out += static_cast<char>(n & 0xFF);
      out += static_cast<char>(n >> 8);
      out.append(cell, 0, n);
    }
  }
  return out;
}

// ---- Callbacks --------------------------------------------------------------

// One instance's view of the filter.  The log holds everything the host was
// told, in a form that compares byte for byte:
//   'K' kind   'S' begin columns   'E' end columns   'O' column (60 bytes)
//   'C' length(2, low first) bytes: a cell        'N': a null cell
//   'B' kind(1) position(4): a break
struct StreamLog {
  VwDbsProc *proc = nullptr;
  std::string log;
  int columns = 0;
  int cellsInRecord = 0;
  uint64_t breaks = 0;       // record breaks in this pass
  uint64_t breakGuard = 0;   // record breaks after which the host gives up
  bool overran = false;
  const uint64_t *hostCalls = nullptr;
  bool sound = true;         // the host has not failed: the checks of a pass apply
  bool byPosition = false;   // inside VwStreamReadRecord called by the host
  uint32_t askedPosition = 0;
  const Layout *layout = nullptr;
  const FuzzFile *file = nullptr;
  size_t recordLogAt = 0;    // where the current record's cells begin in the log
  // Host calls and records consumed at the last record break (or at the
  // start of the last call into the filter that reads records).
  uint64_t callsAtBreak = 0;
  uint32_t doneAtBreak = 0;
  uint64_t lastRecordIndex = 0;
  bool haveLast = false;
  // Stop pattern, answered by break count within a pass.
  unsigned stopPeriod = 0;
  Rng stopRng{0};
};

StreamLog *gLogs[3];

StreamLog &logOf(uint32_t user1, uint32_t user2) {
  CHECKV(user2 == kUser2, user2, 0);
  CHECKV(user1 < 3 && gLogs[user1] != nullptr, user1, 0);
  return *gLogs[user1];
}

void put32(std::string &log, uint32_t v) {
  for (int i = 0; i < 4; ++i) log.push_back(static_cast<char>(v >> (8 * i)));
}

int32_t onSectionKind(int32_t kind, uint32_t u1, uint32_t u2) {
  StreamLog &r = logOf(u1, u2);
  CHECKV(kind == VW_SECTION_TABLE, static_cast<unsigned>(kind), 0);
  r.log += 'K';
  r.columns = 0;
  return 0;
}

int32_t onBegin(uint32_t u1, uint32_t u2) {
  logOf(u1, u2).log += 'S';
  return 0;
}

int32_t onEnd(uint32_t u1, uint32_t u2) {
  logOf(u1, u2).log += 'E';
  return 0;
}

int32_t onColumn(const VwColumnInfo *c, uint32_t u1, uint32_t u2) {
  StreamLog &r = logOf(u1, u2);
  CHECK(c != nullptr);
  CHECKV(c->size == 60 && c->nameBytes == 11 && c->name[11] == '\0', c->size, c->nameBytes);
  CHECKV(c->numeric <= 1, c->numeric, 0);
  r.log += 'O';
  r.log.append(reinterpret_cast<const char *>(c), sizeof *c);
  ++r.columns;
  CHECKV(r.columns <= 400, r.columns, 0);
  return 0;
}

int32_t onCell(const char *text, uint32_t u1, uint32_t u2) {
  StreamLog &r = logOf(u1, u2);
  if (text == nullptr) {
    if (r.cellsInRecord == 0) r.recordLogAt = r.log.size();
    r.log += 'N';
  } else {
    if (r.cellsInRecord == 0) r.recordLogAt = r.log.size();
    const char *buf = r.proc->cellText;
    CHECK((text >= buf && text < buf + sizeof r.proc->cellText) && "cell outside the instance's buffer");
    const size_t room = static_cast<size_t>(buf + sizeof r.proc->cellText - text);
    const size_t n = strnlen(text, room < kLongestCell + 1 ? room : kLongestCell + 1);
    CHECKV(n <= kLongestCell && n < room, n, 0);  // NUL-terminated within the longest cell
    r.log += 'C';
    r.log += static_cast<char>(n & 0xFF);
    r.log += static_cast<char>(n >> 8);
    r.log.append(text, n);
  }
  ++r.cellsInRecord;
  CHECKV(r.cellsInRecord <= r.columns, r.cellsInRecord, r.columns);
  return 0;
}

// On the plain host, the calls a record may cost: three a window (tell,
// seek, read) over the bytes that its fields claim as far as the file holds
// them, and four for every record consumed (a deleted one's seek and
// refill).  Bytes past the end of the file cost nothing.
uint64_t callBound(const Layout &l, uint32_t consumed) {
  const uint64_t there = l.recordBytes < l.size ? l.recordBytes : l.size;
  return 3 * (there / 2048 + 2) + 4 * uint64_t{consumed};
}

int32_t onBreak(int32_t kind, uint32_t position, uint32_t u1, uint32_t u2) {
  StreamLog &r = logOf(u1, u2);
  const size_t cellsEnd = r.log.size();
  r.log += 'B';
  r.log += static_cast<char>(kind);
  put32(r.log, position);
  if (kind == VW_BREAK_END) {
    CHECKV(position == 0, position, 0);
    CHECKV(r.cellsInRecord == 0, r.cellsInRecord, 0);
    return 0;
  }
  CHECKV(kind == VW_BREAK_RECORD, static_cast<unsigned>(kind), 0);
  CHECKV(r.cellsInRecord == r.columns, r.cellsInRecord, r.columns);
  r.cellsInRecord = 0;
  ++r.breaks;
  if (r.sound && (r.byPosition || r.layout->consistent)) {
    // Sequential reading stands on the record's bytes only where the
    // record length matches the fields; reading by position always does.
    const size_t cellsStart = r.columns == 0 ? cellsEnd : r.recordLogAt;
    const std::string want = expectedCells(*r.layout, r.file->data, position);
    CHECKV(r.log.compare(cellsStart, cellsEnd - cellsStart, want) == 0, position, cellsEnd - cellsStart);
  }
  if (r.sound && !r.file->shortReads && !r.file->moves && !r.file->faults) {
    const uint64_t calls = *r.hostCalls - r.callsAtBreak;
    const uint32_t consumed = r.proc->recordsDone - r.doneAtBreak;
    CHECKV(calls <= callBound(*r.layout, consumed), calls, consumed);
  }
  r.callsAtBreak = *r.hostCalls;
  r.doneAtBreak = r.proc->recordsDone;
  if (r.byPosition) {
    CHECKV(position == r.askedPosition, position, r.askedPosition);
    return 0;
  }
  if (r.sound) {
    const Layout &l = *r.layout;
    CHECKV(r.breaks <= l.bound, r.breaks, l.bound);
    // On the record grid, each record after the one before.
    const uint32_t off = position - 1u - l.headerLength;
    CHECKV(l.recordLength != 0, position, 0);
    CHECKV(off % l.recordLength == 0, position, l.recordLength);
    const uint64_t k = off / l.recordLength;
    CHECKV(k < l.bound, k, l.bound);
    CHECKV(!r.haveLast || k > r.lastRecordIndex, k, r.lastRecordIndex);
    r.lastRecordIndex = k;
    r.haveLast = true;
  }
  if (r.breaks > r.breakGuard || (!r.sound && *r.hostCalls > kCallBudget)) {
    r.overran = true;
    return 1;  // a host that has seen enough stops asking
  }
  if (r.stopPeriod == 0) return 0;
  if (r.stopPeriod == 15) return r.stopRng.chance(1, 2) ? 1 : 0;
  return r.breaks % r.stopPeriod == 0 ? 1 : 0;
}

// ---- One instance on one reader ----------------------------------------------

struct Point {
  VwDbsSave save;
  size_t logAt;  // where the pass stood in the log when the point was taken
};

class CheckedInstance {
 public:
  CheckedInstance(FuzzFile &file, uint32_t index, const Layout &layout, const Control &control)
      : file_(file), index_(index) {
    VwGetRtns(&rt_, 19);
    proc_ = rt_.allocProc();
    CHECK(proc_ != nullptr);
    std::memset(proc_, 0xCD, sizeof *proc_);  // nothing may rely on a cleared instance
    rec_.proc = proc_;
    rec_.hostCalls = &file.host.callCount;
    rec_.layout = &layout;
    rec_.file = &file;
    rec_.stopPeriod = control.stopPeriod;
    rec_.stopRng = Rng{control.seed ^ 0xABCDEFull};
    gLogs[index] = &rec_;
    attach();
  }
  // A new reader on the table file, and the callbacks registered anew
  // (VwLocalUp sets every slot back to its default).
  void attach() {
    rt_.localUp(file_.handle(), &reader_, proc_);
    CHECK(reader_ != nullptr);
    rt_.setUser(index_, kUser2, proc_);
    vwtest::registerOutputRoutines(rt_, proc_, {&onBreak, &onCell, &onColumn, &onBegin, &onEnd, &onSectionKind});
  }
  void detach() {
    VwBlockFile back = nullptr;
    rt_.localDown(reader_, &back, proc_);
    CHECK(back == file_.handle());
    reader_ = nullptr;
  }
  ~CheckedInstance() {
    rt_.streamClose(reader_, proc_);
    detach();
    rt_.freeProc(proc_);
    gLogs[index_] = nullptr;
  }
  CheckedInstance(const CheckedInstance &) = delete;
  CheckedInstance &operator=(const CheckedInstance &) = delete;

  StreamLog &streamLog() { return rec_; }
  VwDbsProc *proc() { return proc_; }

  // A refused type id writes nothing, then the real open.
  void open(bool type1202, int32_t badId) {
    file_.maybeMove();
    VwOpenInfo info;
    std::memset(&info, 0x5A, sizeof info);
    VwOpenInfo infoBefore = info;
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(proc_), reinterpret_cast<uint8_t *>(proc_ + 1));
    CHECKV(rt_.streamOpen(reader_, badId, 0, &info, proc_) == -2, static_cast<unsigned>(badId), 0);
    CHECK((std::memcmp(&info, &infoBefore, sizeof info) == 0) && "a refused open wrote the open info");
    CHECK((std::memcmp(before.data(), proc_, sizeof *proc_) == 0) && "a refused open changed the instance");
    file_.maybeMove();
    const int32_t id = type1202 ? VW_TYPE_DBASE4 : VW_TYPE_DBASE3;
    CHECK(rt_.streamOpen(reader_, id, 0, &info, proc_) == 0);
    CHECK(info.typeMark == 122 && info.typeFlags == 1);
    CHECK(std::strcmp(info.typeName, type1202 ? "DBase IV/V" : "DBase III") == 0);
    rec_.log += type1202 ? "o4" : "o3";
  }

  void section() {
    file_.maybeMove();
    CHECK(rt_.streamSection(reader_, proc_) == 0);
    if (rec_.sound) CHECKV(rec_.columns == (rec_.layout->fieldsShown > 0 ? rec_.layout->fieldsShown : 0), rec_.columns, 0);
  }

  Point takePoint() {
    file_.maybeMove();
    CHECK(rt_.streamTell(reader_, proc_) == 0);
    Point p{};
    file_.maybeMove();
    CHECK(rt_.getData(&p.save, proc_) == &p.save);
    p.logAt = rec_.log.size();
    if (++pointsTaken > 4) return p;
    // Handing the block straight back changes nothing (checked on the
    // first few points only: the copy costs more than the point).
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(proc_), reinterpret_cast<uint8_t *>(proc_ + 1));
    VwDbsSave copy = p.save;
    CHECK(rt_.setData(&copy, proc_) == &copy);
    CHECK((std::memcmp(before.data(), proc_, sizeof *proc_) == 0) && "a save record given back changed the instance");
    return p;
  }

  void restore(const VwDbsSave &save) {
    VwDbsSave copy = save;
    file_.maybeMove();
    rt_.setData(&copy, proc_);
    file_.maybeMove();
    const int16_t rc = rt_.streamSeek(reader_, proc_);
    CHECKV(rc == 0 || rc == -1, static_cast<unsigned>(rc), 0);
    CHECK((rc == 0 || file_.faultsInjected() != 0) && "a seek failed on a sound host");
  }

  // Reads from where the instance stands to the end, taking a point at
  // every stop.  Returns whether the stream ended (VwStreamRead gave 1).
  bool readToEnd(std::vector<Point> *points, uint64_t guard) {
    rec_.breaks = 0;
    rec_.haveLast = false;
    rec_.overran = false;
    rec_.breakGuard = guard;
    for (uint64_t calls = 0;; ++calls) {
      file_.maybeMove();
      startCounting();
      const int32_t rc = rt_.streamRead(reader_, proc_);
      CHECKV(rc == 0 || rc == 1, static_cast<unsigned>(rc), 0);
      if (rc == 1) return true;
      CHECKV(calls < rec_.breaks, calls, rec_.breaks);  // every stop follows a record
      if (rec_.overran) {
        CHECKV(!rec_.sound, rec_.breaks, 0);
        return false;
      }
      if (points != nullptr) points->push_back(takePoint());
    }
  }

  void readRecord(uint32_t position) {
    file_.maybeMove();
    const VwDbsSave before = save();
    const uint64_t breaks = rec_.breaks;
    rec_.byPosition = true;
    rec_.askedPosition = position;
    startCounting();
    CHECK(rt_.streamReadRecord(reader_, position, proc_) == reader_);
    rec_.byPosition = false;
    const VwDbsSave after = save();
    CHECKV(rec_.breaks == breaks + 1, rec_.breaks, breaks);
    CHECK(after.nextRecordPos == before.nextRecordPos && after.streamPos == before.streamPos);
    CHECKV(after.recordsDone == before.recordsDone + 1, after.recordsDone, before.recordsDone);
  }

  // What a pass over the table as this instance read it would cost, in
  // bytes taken from the reader.
  uint64_t recordCost() const {
    uint64_t record = 1 + static_cast<uint64_t>(proc_->skipBytes > 0 ? proc_->skipBytes : 0);
    for (int i = 0; i < proc_->fieldsShown; ++i) record += proc_->fields[i].length;
    return record;
  }
  uint64_t passCost() const {
    const uint64_t left = proc_->recordCount > proc_->recordsDone ? proc_->recordCount - proc_->recordsDone : 0;
    return (left < rec_.breakGuard + 1 ? left : rec_.breakGuard + 1) * recordCost();
  }

  // Host calls and records are counted from here to the next record break.
  void startCounting() {
    rec_.callsAtBreak = file_.calls();
    rec_.doneAtBreak = proc_->recordsDone;
  }

  VwDbsSave save() {
    VwDbsSave s;
    rt_.getData(&s, proc_);
    return s;
  }

 private:
  FuzzFile &file_;
  uint32_t index_;
  VwRtns rt_{};
  VwDbsProc *proc_ = nullptr;
  VwCharFile *reader_ = nullptr;
  StreamLog rec_;
  unsigned pointsTaken = 0;
};

// ---- The host sequence ---------------------------------------------------------

// What the first pass on a plain host showed, and the choices every later
// run makes the same way: which records to read again and which points to
// restore, by index.
struct Reference {
  std::string log;            // from the open to the first pass's end break
  std::vector<Point> points;  // after the section start and after every stop
  std::vector<uint32_t> positions;
  std::vector<std::pair<size_t, size_t>> records;  // log span of each record
  std::vector<size_t> reread;
  std::vector<size_t> restores;
};

uint32_t read32(const std::string &log, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= uint32_t{static_cast<uint8_t>(log[at + k])} << (8 * k);
  return v;
}

// Positions and log spans of the first pass's records.
void indexRecords(Reference &ref) {
  const std::string &log = ref.log;
  size_t start = ref.points.front().logAt;
  for (size_t i = start; i < log.size();) {
    switch (log[i]) {
      case 'C': i += 3 + (static_cast<uint8_t>(log[i + 1]) | size_t{static_cast<uint8_t>(log[i + 2])} << 8); break;
      case 'N': ++i; break;
      case 'B':
        if (log[i + 1] == VW_BREAK_RECORD) {
          ref.positions.push_back(read32(log, i + 2));
          ref.records.emplace_back(start, i + 6);
        }
        i += 6;
        start = i;
        break;
      default: fail("unexpected entry in a pass", static_cast<uint8_t>(log[i]));
    }
  }
}

void plan(Reference &ref, const Control &c) {
  Rng rng{c.seed ^ 0x5151ull};
  const auto n = static_cast<uint32_t>(ref.positions.size());
  for (int i = 0; i < 4 && n != 0; ++i) ref.reread.push_back(rng.below(n));
  ref.restores.push_back(0);
  if (ref.points.size() > 1) {
    ref.restores.push_back(ref.points.size() - 1);
    ref.restores.push_back(rng.below(static_cast<uint32_t>(ref.points.size())));
  }
}

// In a table whose records are as long as their fields, nothing but
// deleted records lies between two records delivered, or before the first.
void checkDeletedBetween(const Reference &ref, const Layout &l, const FuzzFile &file) {
  uint64_t next = 0;
  for (uint32_t position : ref.positions) {
    const uint64_t k = (position - 1u - l.headerLength) / l.recordLength;
    CHECKV(l.flag(file.data, file.size, k) != '*', k, 0);
    for (uint64_t j = next; j < k; ++j) CHECKV(l.flag(file.data, file.size, j) == '*', j, k);
    next = k + 1;
  }
}

uint64_t guardOf(size_t size) { return size + 8; }

const std::string kEndBreak("B\x02\0\0\0\0", 6);

int32_t badIdOf(const Control &c) {
  // Refused ids: neighbours of the real ones, and ids whose low 16 bits
  // are not 1201 or 1202 although higher bits are set.
  static const int32_t ids[] = {1200, 1203, 0, -1, 0x10000 + 1200, -1202};
  return ids[c.seed % (sizeof ids / sizeof ids[0])];
}

// Restores each planned point and reads to the end without stopping: the
// first pass from that point, cell for cell.
void replayPoints(CheckedInstance &s, const Reference &ref, size_t fileSize) {
  StreamLog &r = s.streamLog();
  const unsigned period = r.stopPeriod;
  r.stopPeriod = 0;
  for (size_t which : ref.restores) {
    const Point &p = ref.points[which];
    const size_t at = r.log.size();
    s.restore(p.save);
    if (!r.sound && s.passCost() > kPastEndBudget) return;
    const bool ended = s.readToEnd(nullptr, guardOf(fileSize));
    if (r.overran) return;
    if (!r.sound) continue;
    CHECK(ended);
    CHECKV(r.log.compare(at, std::string::npos, ref.log, p.logAt, std::string::npos) == 0, which, p.logAt);
  }
  r.stopPeriod = period;
}

// The whole sequence on one session: a refused and an accepted open, the
// section start, a first pass that stops as the input says with a point
// taken at every stop, records read again by position, points restored.
// The first run on a plain host (ref empty) makes the reference.
void runSequence(CheckedInstance &s, FuzzFile &file, const Layout &layout, const Control &c, Reference &ref, bool first) {
  StreamLog &r = s.streamLog();
  s.open(c.type1202, badIdOf(c));
  s.section();
  if (!r.sound) {
    r.breakGuard = guardOf(file.size);
    if (s.passCost() > kPastEndBudget) return;  // a failing host gives up on an absurd header
  }
  std::vector<Point> points;
  points.push_back(s.takePoint());
  const bool ended = s.readToEnd(&points, guardOf(file.size));
  if (r.overran) return;  // a failing host that gave up
  if (r.sound) {
    CHECK(ended);
    CHECK(r.log.size() >= 6 && r.log.compare(r.log.size() - 6, 6, kEndBreak) == 0);
    // After the section start and after a stop the reader stands one past
    // the next record's flag, which is nextRecordPos.
    if (layout.consistent)
      for (const Point &p : points) CHECKV(p.save.streamPos == p.save.nextRecordPos, p.save.streamPos, p.save.nextRecordPos);
  }
  const size_t passEnd = r.log.size();
  if (first) {
    ref.log = r.log;
    ref.points = points;
    indexRecords(ref);
    if (layout.consistent) checkDeletedBetween(ref, layout, file);
    plan(ref, c);
  } else if (r.sound) {
    CHECK(r.log == ref.log && "the first pass differs from the plain host's");
  }
  // After the end, a further read only sends the end break again.
  if (ended) {
    CHECK(s.readToEnd(nullptr, guardOf(file.size)));
    if (r.sound) CHECKV(r.log.size() == passEnd + 6 && r.breaks == 0, r.log.size() - passEnd, r.breaks);
  }
  // A record read again by position repeats its cells and break, when the
  // records are as long as their fields (otherwise streaming reads where
  // the reader stands, not at the record position).
  for (size_t which : ref.reread) {
    if (!r.sound && (file.calls() > kCallBudget || s.recordCost() * 4 > kPastEndBudget)) return;
    const size_t at = r.log.size();
    s.readRecord(ref.positions[which]);
    if (!r.sound || !layout.consistent) continue;
    const auto [from, to] = ref.records[which];
    CHECKV(r.log.compare(at, std::string::npos, ref.log, from, to - from) == 0, which, ref.positions[which]);
  }
  replayPoints(s, ref, file.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  // A copy of exactly the input's size, so that a read past its end is caught.
  std::vector<uint8_t> table(data, data + size);
  const uint8_t *bytes = table.data();
  const Control c = controlOf(bytes, size);
  const Layout layout = layoutOf(bytes, size);
  if (layout.passBytes > kPassBudget) return 0;

  // First on a plain host: the reference every other run is held against.
  Reference ref;
  {
    FuzzFile plain(bytes, size, c.seed);
    CheckedInstance s(plain, 0, layout, c);
    runSequence(s, plain, layout, c, ref, true);
    if (c.secondInstance) {
      // Points of one instance replay the same on another with the same
      // table open and its section started.
      CheckedInstance other(plain, 1, layout, c);
      other.open(c.type1202, 1203);
      other.section();
      replayPoints(other, ref, size);
    }
  }

  // A host that reads short and moves the file between calls: exactly what
  // the plain host gives.
  if (c.awkward) {
    FuzzFile awkward(bytes, size, c.seed);
    awkward.shortReads = awkward.moves = true;
    awkward.shortLimit = c.shortLimit == 0 ? 1 : c.shortLimit;
    awkward.moveRate = c.moveRate;
    CheckedInstance s(awkward, 0, layout, c);
    runSequence(s, awkward, layout, c, ref, false);
  }

  // A host that fails calls: everything returns; once the host answers
  // again, the same instance opened anew replays the plain host's stream.
  if (c.faulty) {
    FuzzFile faulty(bytes, size, c.seed ^ 0xFA17ull);
    faulty.faults = true;
    faulty.faultRate = c.faultRate;
    faulty.shortReads = faulty.moves = c.awkward;
    faulty.shortLimit = c.shortLimit == 0 ? 1 : c.shortLimit;
    faulty.moveRate = c.moveRate;
    CheckedInstance s(faulty, 0, layout, c);
    StreamLog &r = s.streamLog();
    r.sound = false;
    runSequence(s, faulty, layout, c, ref, false);

    faulty.heal();
    r.sound = true;
    r.log.clear();
    // Bytes a refill read after a failed seek may still stand in the
    // window; a new reader starts from nothing.
    if (faulty.staleWindow) {
      s.detach();
      s.attach();
    }
    s.open(c.type1202, 1200);
    s.section();
    CHECK(r.log.compare(0, std::string::npos, ref.log, 0, ref.points.front().logAt) == 0 &&
          "the columns differ once the host answers again");
    // The points' log offsets count from the open, as this log does now.
    replayPoints(s, ref, size);
  }
  return 0;
}
