/*
 * Brings up a filter instance over an in-memory file and turns its callbacks into a list of
 * events. The static callbacks get only two user words, which the registry maps back to the owning
 * Harness. A run goes open(), section(), then read() until it returns nonzero; rows(),
 * breakPositions() and endBreaks() work their results out from the events afterwards.
 */
#include "harness.h"

#include <cstring>
#include <map>

#include "output_routines.h"
#include "vwchar.h"  // the reader's position when the columns end

namespace vwtest {

namespace {
// Callbacks find their harness by the user words, the way a host finds its
// own state: a registry keyed by a counter, so any pointer width works.
std::map<uint64_t, Harness *> &registry() {
  static std::map<uint64_t, Harness *> r;
  return r;
}
// user2 forms the high half: 0x55667788 and 0x10000001 give 0x5566778810000001.
uint64_t key(uint32_t u1, uint32_t u2) { return (uint64_t{u2} << 32) | u1; }
}  // namespace

std::string describe(const Event &e) {
  switch (e.kind) {
    case Event::kSectionKind: return "section(" + std::to_string(e.a) + ")";
    case Event::kBeginColumns: return "begin";
    case Event::kColumn: return std::string("column(") + e.column.name + ")";
    case Event::kEndColumns: return "end";
    case Event::kCell: return e.text ? "cell(" + *e.text + ")" : "cell(null)";
    case Event::kBreak: return "break(" + std::to_string(e.a) + "," + std::to_string(e.b) + ")";
  }
  return "?";
}

Harness::Harness(std::vector<uint8_t> bytes, bool registerCallbacks) : file(std::move(bytes)) {
  static uint32_t next = 1;
  // Replaces the default from the class, so that each harness has a key of its own; user2 is the
  // same unless changed.
  user1 = 0x10000000u + next++;
  proc = routines().allocProc();
  std::memset(proc, 0xCD, sizeof *proc);  // nothing may rely on a cleared instance
  routines().localUp(file.handle(), &reader, proc);
  routines().setUser(user1, user2, proc);
  // Entered before the callbacks are registered, so that they can find this harness from the first
  // call.
  registry()[key(user1, user2)] = this;
  if (registerCallbacks)
    registerOutputRoutines(routines(), proc, {&onBreakCb, &onCellCb, &onColumnCb, &onBeginCb, &onEndCb, &onSectionKindCb});
}

Harness::~Harness() {
  // Taken out first: a callback during the teardown then finds no harness and logs nothing.
  registry().erase(key(user1, user2));
  VwBlockFile back = nullptr;
  routines().streamClose(reader, proc);
  if (reader != nullptr) routines().localDown(reader, &back, proc);
  routines().freeProc(proc);
}

int32_t Harness::open(int32_t typeId) { return routines().streamOpen(reader, typeId, 0, &openInfo, proc); }

VwDbsSave Harness::saved() {
  VwDbsSave s{};
  routines().getData(&s, proc);
  return s;
}

// The tell brings the save record up to the current position before it is read out; saved() skips
// that step.
VwDbsSave Harness::takePoint() {
  VwDbsSave s{};
  routines().streamTell(reader, proc);
  routines().getData(&s, proc);
  return s;
}

int16_t Harness::restorePoint(const VwDbsSave &save) {
  // setData gets the address of a copy, so the caller's point stays as it was and can be restored
  // again.
  VwDbsSave copy = save;
  routines().setData(&copy, proc);
  return routines().streamSeek(reader, proc);
}

// The results of open() and section() are not looked at; a test that cares calls them itself. The
// guard ends the loop after ten million reads should the filter never report an end.
std::vector<Row> Harness::readAll() {
  open();
  section();
  for (int guard = 0; guard < 10'000'000 && read() == 0; ++guard) {
  }
  return rows();
}

// Cells gather until a record break closes the row. Cells after the last record break are left
// out, and a break with no cells before it gives an empty row.
std::vector<Row> Harness::rows() const {
  std::vector<Row> out;
  Row current;
  for (const auto &e : events) {
    if (e.kind == Event::kCell) current.push_back(e.text);
    if (e.kind == Event::kBreak && e.a == VW_BREAK_RECORD) {
      out.push_back(std::move(current));
      // A moved-from vector has no promised content, so it is emptied explicitly.
      current.clear();
    }
  }
  return out;
}

// Picks the same breaks as rows(), in the same order, so entry i is the position of row i.
std::vector<uint32_t> Harness::breakPositions() const {
  std::vector<uint32_t> out;
  for (const auto &e : events)
    if (e.kind == Event::kBreak && e.a == VW_BREAK_RECORD) out.push_back(e.b);
  return out;
}

size_t Harness::endBreaks() const {
  size_t n = 0;
  for (const auto &e : events) n += e.kind == Event::kBreak && e.a == VW_BREAK_END;
  return n;
}

Harness *Harness::from(uint32_t u1, uint32_t u2) {
  auto it = registry().find(key(u1, u2));
  return it == registry().end() ? nullptr : it->second;
}

void Harness::log(Event e, uint32_t u1, uint32_t u2) {
  e.user1 = u1;
  e.user2 = u2;
  events.push_back(std::move(e));
}

int32_t Harness::onBreakCb(int32_t kind, uint32_t position, uint32_t u1, uint32_t u2) {
  Harness *h = from(u1, u2);
  // An unknown harness answers 1, not 0, which asks the filter to stop.
  if (h == nullptr) return 1;
  Event e(Event::kBreak);
  e.a = kind;
  e.b = position;
  h->log(e, u1, u2);
  // The break is already logged when onBreak runs, so the handler finds it last in events. Other
  // kinds of break are answered 0 without asking.
  return kind == VW_BREAK_RECORD && h->onBreak ? h->onBreak(position) : 0;
}

int32_t Harness::onCellCb(const char *text, uint32_t u1, uint32_t u2) {
  Harness *h = from(u1, u2);
  if (h == nullptr) return 0;
  Event e(Event::kCell);
  // The text is copied, so the event outlives the filter's buffer. A null pointer leaves the
  // optional empty, which keeps it apart from an empty string.
  if (text != nullptr) e.text = std::string(text);
  h->log(e, u1, u2);
  return 0;
}

int32_t Harness::onColumnCb(const VwColumnInfo *column, uint32_t u1, uint32_t u2) {
  Harness *h = from(u1, u2);
  if (h == nullptr) return 0;
  Event e(Event::kColumn);
  e.column = *column;
  h->log(e, u1, u2);
  return 0;
}

int32_t Harness::onBeginCb(uint32_t u1, uint32_t u2) {
  if (Harness *h = from(u1, u2)) h->log(Event(Event::kBeginColumns), u1, u2);
  return 0;
}

int32_t Harness::onEndCb(uint32_t u1, uint32_t u2) {
  Harness *h = from(u1, u2);
  if (h == nullptr) return 0;
  Event e(Event::kEndColumns);
  // Taken inside the callback, because later reads move the reader on.
  e.readerPos = VwCharTell(h->reader);
  h->log(e, u1, u2);
  return 0;
}

int32_t Harness::onSectionKindCb(int32_t kind, uint32_t u1, uint32_t u2) {
  Harness *h = from(u1, u2);
  if (h == nullptr) return 0;
  Event e(Event::kSectionKind);
  e.a = kind;
  h->log(e, u1, u2);
  return 0;
}

}  // namespace vwtest
