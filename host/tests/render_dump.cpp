// Streams a table through the filter as a host does and prints, for every
// record, what the field renderer shows: one JSON line a record,
//   {"pos": P, "cells": [null | {"k": "f" | "t", "v": "..."}, ...]}
// after a first line {"columns": [...], "hidden": [...]}.  "f" is the
// filter's cell kept, "t" the renderer's text; each byte is one code point
// (Latin-1), so a reader gets the bytes back exactly.  Notes go to stderr.
//
//   render_dump LIBRARY TABLE
#include <cstdio>
#include <string>
#include <vector>

#include "identify.h"
#include "render.h"
#include "session.h"

namespace {

using namespace vwhost;

void putJson(std::string &out, std::string_view s) {
  out += '"';
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", ch);
      out += esc;
    } else {
      out += static_cast<char>(ch);
    }
  }
  out += '"';
}

class Dump : public Sink {
 public:
  explicit Dump(FieldRenderer &r) : r_(r) {}
  void cell(const char *text) override {
    cells_.emplace_back(text != nullptr ? text : "");
    nulls_.push_back(text == nullptr);
  }
  bool record(uint32_t position) override {
    Status s = r_.load(position);
    if (!s) std::fprintf(stderr, "%s\n", s.error().c_str());
    std::string out = "{\"pos\": " + std::to_string(position) + ", \"cells\": [";
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (i) out += ", ";
      const FieldRenderer::Shown shown = r_.cell(i);
      if (shown.filter ? nulls_[i] : shown.kind == CellKind::kNull && shown.size == 0) {
        out += "null";
        continue;
      }
      out += shown.filter ? "{\"k\": \"f\", \"v\": " : "{\"k\": \"t\", \"v\": ";
      putJson(out, shown.filter ? std::string_view(cells_[i]) : shown.text());
      out += '}';
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    cells_.clear();
    nulls_.clear();
    return false;
  }

 private:
  FieldRenderer &r_;
  std::vector<std::string> cells_;
  std::vector<bool> nulls_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_dump LIBRARY TABLE\n");
    return 2;
  }
  auto lib = FilterLibrary::load(argv[1]);
  if (!lib) return std::fprintf(stderr, "%s\n", lib.error().c_str()), 2;
  auto file = FileBlock::open(argv[2]);
  if (!file) return std::fprintf(stderr, "%s\n", file.error().c_str()), 2;
  auto id = identify(**file);
  if (!id) return std::fprintf(stderr, "%s\n", id.error().c_str()), 2;
  auto renderer = FieldRenderer::create(**file, *id, [](const std::string &note) {
    std::fprintf(stderr, "note: %s\n", note.c_str());
  });
  std::string head = "{\"columns\": [";
  for (size_t i = 0; i < renderer->columnCount(); ++i) {
    if (i) head += ", ";
    putJson(head, id->fields[i].name);
  }
  head += "], \"hidden\": [";
  for (size_t i = 0; i < renderer->columnCount(); ++i) head += std::string(i ? ", " : "") + (renderer->hidden(i) ? "true" : "false");
  head += "]}\n";
  std::fputs(head.c_str(), stdout);

  auto session = Session::create(*lib, **file);
  if (!session) return std::fprintf(stderr, "%s\n", session.error().c_str()), 2;
  Dump dump(*renderer);
  (*session)->setSink(&dump);
  auto opened = (*session)->open(id->typeId);
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().c_str()), 2;
  if (Status s = (*session)->section(); !s) return std::fprintf(stderr, "%s\n", s.error().c_str()), 2;
  while ((*session)->read() == ReadResult::kStopped) {
  }
  return 0;
}
