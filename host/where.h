// A condition on a record's fields, as a user writes it (dbfview --where):
//
//   expr     := or
//   or       := and ("or" and)*
//   and      := not ("and" not)*
//   not      := "not" not | "(" expr ")" | test
//   test     := field ("=" | "!=" | "<" | "<=" | ">" | ">=" | "~") literal
//             | field "is" ["not"] "null"
//   field    := a name (letters, digits, _; any case) or "any name" in double quotes
//   literal  := a number (-12.5, 1e3) | 'text' ('' for a quote) | a date 2020-01-31
//             | a date and time 2020-01-31T13:45:00 | true | false
//
// Keywords and field names are matched ignoring case.  Each test is typed
// by its field: numbers compare as exact decimals, dates and times as
// such, logicals with = and != only, text (trailing blanks gone, as shown)
// by its UTF-8 bytes; `~` is "contains, ignoring case" for text.  A literal
// must be a value of its field's kind (a date field takes a date, in quotes
// or not).  A null cell, and a cell that holds no value of its type, is
// unknown to every comparison: as in SQL, `not` of unknown is unknown, and
// a record matches only when the whole condition is true.
#ifndef VWHOST_WHERE_H
#define VWHOST_WHERE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cell.h"
#include "rows.h"

namespace vwhost {

class Condition {
 public:
  // Why a text is no condition: the byte offset in it where the trouble is,
  // and what it is.
  struct Problem {
    size_t at = 0;
    std::string message;
  };

  // Parses `text` against the fields (names as the row reader gives them;
  // only `visible` ones may be named).  False with *problem set when it is
  // not a condition on them.
  [[nodiscard]] static bool parse(std::string_view text, const std::vector<Field> &fields,
                                  const std::vector<size_t> &visible, Condition *out, Problem *problem);

  // The fields the condition reads, each once, in the order first named.
  const std::vector<size_t> &fields() const { return fields_; }

  // Whether a record matches.  `cellOf(k)` gives the typed cell of
  // fields()[k] in that record (its text valid until the next call); each
  // is asked at most once a record, and only when the answer depends on it.
  template <class CellOf>
  bool matches(CellOf &&cellOf) const {
    // A record's values are asked once: those of the last record are told
    // apart by the count of records asked.
    if (++record_ == 0) {
      seen_.assign(fields_.size(), 0);
      record_ = 1;
    }
    return eval(nodes_.size() - 1, [&](size_t k) -> const Value & {
             if (seen_[k] != record_) {
               valueOf(k, cellOf(k), values_[k]);
               seen_[k] = record_;
             }
             return values_[k];
           }) == kTrue;
  }

 private:
  enum Truth : uint8_t { kFalse, kTrue, kUnknown };
  enum class Op : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe, kContains, kIsNull, kIsNotNull, kAnd, kOr, kNot };
  // A field's value in one record, as a test compares it.
  struct Value {
    bool null = true;
    std::string text;    // text; a number's digits (normal form)
    int64_t order = 0;   // a date's or time's position in time; a logical 0 or 1
  };
  struct Node {
    Op op = Op::kEq;
    size_t a = 0, b = 0;  // kAnd, kOr: operands; kNot: a
    size_t slot = 0;      // tests: the field, as an index into fields_
    Value literal;        // comparisons: the literal, in the field's terms
    // A number literal without an exponent: its sign, integer and fraction
    // digits (no trailing zeros), for a comparison without parsing it again.
    bool plain = false, negative = false;
    std::string whole, fraction;
  };

  void valueOf(size_t slot, const Cell &cell, Value &v) const;  // into v, its text's room kept
  template <class Get>
  Truth eval(size_t n, Get &&get) const;
  Truth test(const Node &node, const Value &v) const;

  std::vector<Node> nodes_;  // the root last
  std::vector<size_t> fields_;
  std::vector<CellKind> kinds_;  // by slot: the kind of value its field holds
  mutable std::vector<uint32_t> seen_;  // by slot: the record its value is of
  mutable uint32_t record_ = 0;
  mutable std::vector<Value> values_;

  friend class ConditionParser;
};

template <class Get>
Condition::Truth Condition::eval(size_t n, Get &&get) const {
  const Node &node = nodes_[n];
  switch (node.op) {
    case Op::kAnd: {
      const Truth a = eval(node.a, get);
      if (a == kFalse) return kFalse;
      const Truth b = eval(node.b, get);
      return b == kFalse ? kFalse : a == kTrue && b == kTrue ? kTrue : kUnknown;
    }
    case Op::kOr: {
      const Truth a = eval(node.a, get);
      if (a == kTrue) return kTrue;
      const Truth b = eval(node.b, get);
      return b == kTrue ? kTrue : a == kFalse && b == kFalse ? kFalse : kUnknown;
    }
    case Op::kNot: {
      const Truth a = eval(node.a, get);
      return a == kUnknown ? kUnknown : a == kTrue ? kFalse : kTrue;
    }
    default: return test(node, get(node.slot));
  }
}

// -1, 0 or 1 as the number a is below, equal to or above b; both in the
// row reader's normal form ("-12.50", "1.5e-3").
int compareDecimal(std::string_view a, std::string_view b);

}  // namespace vwhost

#endif  // VWHOST_WHERE_H
