// Conditions as a user might type them, any bytes: a text that is no
// condition gives a problem inside it; a condition and its negation never
// both match, and on a record without nulls exactly one does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "where.h"

namespace {

using vwhost::Cell;
using vwhost::CellKind;

vwhost::Field field(const char *name, CellKind kind) {
  vwhost::Field f;
  f.name = name;
  f.kind = kind;
  return f;
}

const std::vector<vwhost::Field> kFields = {field("NAME", CellKind::kText),    field("AMOUNT", CellKind::kDecimal),
                                            field("ID", CellKind::kInteger),   field("HIRED", CellKind::kDate),
                                            field("ACTIVE", CellKind::kLogical), field("STAMP", CellKind::kDateTime),
                                            field("RATIO", CellKind::kFloat),  field("PIC", CellKind::kBinary)};
const std::vector<size_t> kVisible = {0, 1, 2, 3, 4, 5, 6, 7};

Cell cellOf(size_t f, bool nulls) {
  Cell c;
  if (nulls) return c;
  c.kind = kFields[f].kind;
  switch (c.kind) {
    case CellKind::kText: c.text = "Anna Müller"; break;
    case CellKind::kDecimal: c.text = "-1200.50"; break;
    case CellKind::kInteger: c.text = "777777"; break;
    case CellKind::kFloat: c.text = "1.5e-3"; break;
    case CellKind::kDate: c.date = {2020, 1, 31}; break;
    case CellKind::kDateTime: c.date = {2021, 6, 1}; c.second = 49500; break;
    case CellKind::kLogical: c.logical = true; break;
    default: c.kind = CellKind::kBinary; c.text = "(Picture, 12 bytes)"; break;
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  vwhost::Condition c;
  vwhost::Condition::Problem p;
  if (!vwhost::Condition::parse(text, kFields, kVisible, &c, &p)) {
    if (p.at > text.size() || p.message.empty()) {
      std::fprintf(stderr, "invariant failed: a problem at %zu of %zu: %s\n", p.at, text.size(), p.message.c_str());
      std::abort();
    }
    return 0;
  }
  for (bool nulls : {false, true}) {
    const bool yes = c.matches([&](size_t k) { return cellOf(c.fields()[k], nulls); });
    vwhost::Condition n;
    if (!vwhost::Condition::parse("not (" + text + ")", kFields, kVisible, &n, &p)) {
      // The text may close a parenthesis of its own and open another: then
      // the wrapped text is no condition, which is fine.
      continue;
    }
    const bool no = n.matches([&](size_t k) { return cellOf(n.fields()[k], nulls); });
    if (yes && no) {
      std::fprintf(stderr, "invariant failed: a condition and its negation both match: %s\n", text.c_str());
      std::abort();
    }
    if (!nulls && yes == no) {
      // With every cell a value nothing is unknown: exactly one matches.
      std::fprintf(stderr, "invariant failed: neither a condition nor its negation matches: %s\n", text.c_str());
      std::abort();
    }
  }
  return 0;
}
