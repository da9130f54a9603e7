// Drives the filter as a host would, through the routine table, over a
// MemBlockFile, with callbacks that log everything they receive.
#ifndef VWTEST_HARNESS_H
#define VWTEST_HARNESS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memblock.h"
#include "routines.h"
#include "vsdbs.h"

namespace vwtest {

// One thing the filter told the host.
struct Event {
  enum Kind { kSectionKind, kBeginColumns, kColumn, kEndColumns, kCell, kBreak };
  Kind kind;
  explicit Event(Kind k) : kind(k) {}
  std::optional<std::string> text;  // kCell: nullopt for a null pointer
  int32_t a = 0;                    // kBreak: kind; kSectionKind: kind
  uint32_t b = 0;                   // kBreak: position
  VwColumnInfo column{};            // kColumn
  uint32_t user1 = 0, user2 = 0;
  uint32_t readerPos = 0;           // kEndColumns: the reader's position then
};
std::string describe(const Event &e);

using Row = std::vector<std::optional<std::string>>;

class Harness {
 public:
  explicit Harness(std::vector<uint8_t> bytes, bool registerCallbacks = true);
  ~Harness();
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;

  MemBlockFile file;
  VwDbsProc *proc = nullptr;
  VwCharFile *reader = nullptr;
  VwOpenInfo openInfo{};
  std::vector<Event> events;
  // Answer to each record break (kind 5); 0 goes on.
  std::function<int32_t(uint32_t position)> onBreak;
  uint32_t user1 = 0x11223344, user2 = 0x55667788;

  int32_t open(int32_t typeId = VW_TYPE_DBASE3);
  int32_t section() { return routines().streamSection(reader, proc); }
  int32_t read() { return routines().streamRead(reader, proc); }
  void readRecord(uint32_t position) { routines().streamReadRecord(reader, position, proc); }
  // The save record as a host reads it (VwGetData), without telling first.
  VwDbsSave saved();
  VwDbsSave takePoint();
  int16_t restorePoint(const VwDbsSave &save);

  // open + section, then reads to the end (host answers onBreak); the rows.
  std::vector<Row> readAll();
  std::vector<Row> rows() const;               // cells grouped by record break
  std::vector<uint32_t> breakPositions() const;  // kind-5 breaks
  size_t endBreaks() const;

 private:
  static Harness *from(uint32_t user1, uint32_t user2);
  static int32_t onBreakCb(int32_t kind, uint32_t position, uint32_t u1, uint32_t u2);
  static int32_t onCellCb(const char *text, uint32_t u1, uint32_t u2);
  static int32_t onColumnCb(const VwColumnInfo *column, uint32_t u1, uint32_t u2);
  static int32_t onBeginCb(uint32_t u1, uint32_t u2);
  static int32_t onEndCb(uint32_t u1, uint32_t u2);
  static int32_t onSectionKindCb(int32_t kind, uint32_t u1, uint32_t u2);
  void log(Event e, uint32_t u1, uint32_t u2);
};

}  // namespace vwtest

#endif  // VWTEST_HARNESS_H
