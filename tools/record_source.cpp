#include "record_source.h"

#include <algorithm>
#include <cassert>

#include "dbfformat.h"

namespace dbfview {

namespace {

using vwhost::Error;
using vwhost::Expected;
using vwhost::Status;

// Flags are read this many bytes of the file at a time, and at most this
// many records' worth: enough to step over long runs of deleted records in
// few reads, small enough to answer a key at once.
constexpr uint32_t kFlagSpan = 256 * 1024;
constexpr uint32_t kFlagRecords = 4096;

}  // namespace

TableSource::TableSource(vwhost::Session &session, vwhost::BlockFile &file, const vwhost::Identification &id,
                         std::vector<SourceColumn> columns, std::vector<size_t> fields, vwhost::Decoder &decoder,
                         vwhost::FieldRenderer *renderer)
    : session_(session), file_(file), columns_(std::move(columns)), decoder_(decoder), fields_(std::move(fields)),
      renderer_(renderer),
      headerLength_(id.headerLength), recordLength_(id.recordLength), fileSize_(id.fileSize) {
  // The records the filter streams: the header's count, bounded by those
  // the file holds.
  count_ = std::min(id.recordCount, dbf::recordsPresent(fileSize_, headerLength_, recordLength_));
}

TableSource::~TableSource() = default;

uint32_t TableSource::position(uint32_t n) const {
  assert(n >= 1);
  return static_cast<uint32_t>(dbf::recordPosition(headerLength_, recordLength_, n - 1));
}

Expected<bool> TableSource::deleted(uint32_t n, bool backward) {
  if (n >= first_ && n - first_ < flags_.size()) return flags_[n - first_] == dbf::kDeleted;
  const uint32_t k = std::min(kFlagRecords, kFlagSpan / recordLength_ + 1);
  uint32_t a = n, b = n;
  if (backward) a = n > k ? n - k + 1 : 1;
  else b = std::min(count_, n + (k - 1));
  flags_.assign(b - a + 1, 0);  // a flag past the end of the file is no "*": live, as the filter reads it
  first_ = a;
  const uint64_t span = uint64_t{b - a} * recordLength_ + 1;
  const uint32_t start = position(a) - 1;
  if (span <= kFlagSpan) {
    auto bytes = file_.readAt(start, static_cast<uint32_t>(span));
    if (!bytes) {
      flags_.clear();
      return Error{bytes.error()};
    }
    for (uint32_t i = 0; i < flags_.size(); ++i) {
      const uint64_t at = uint64_t{i} * recordLength_;
      if (at < bytes->size()) flags_[i] = (*bytes)[at];
    }
  } else {
    // Records longer than a block: one flag a read.
    for (uint32_t i = 0; i < flags_.size(); ++i) {
      auto byte = file_.readAt(position(a + i) - 1, 1);
      if (!byte) {
        flags_.clear();
        return Error{byte.error()};
      }
      if (!byte->empty()) flags_[i] = (*byte)[0];
    }
  }
  return flags_[n - first_] == dbf::kDeleted;
}

Expected<uint32_t> TableSource::nextLive(uint32_t n) {
  for (uint32_t m = std::max<uint32_t>(n, 1); m <= count_ && m != 0; ++m) {
    auto d = deleted(m, false);
    if (!d) return Error{d.error()};
    if (!*d) return m;
  }
  return 0u;
}

Expected<uint32_t> TableSource::previousLive(uint32_t n) {
  for (uint32_t m = std::min(n, count_); m >= 1; --m) {
    auto d = deleted(m, true);
    if (!d) return Error{d.error()};
    if (!*d) return m;
  }
  return 0u;
}

Status TableSource::read(uint32_t n, std::vector<std::string> &cells) {
  if (n < 1 || n > count_) return Error{"no record " + std::to_string(n)};
  cells.resize(columns_.size());
  for (std::string &c : cells) c.clear();
  cells_ = &cells;
  cellIndex_ = 0;
  session_.setSink(this);
  Status st = session_.readRecord(position(n));
  session_.setSink(nullptr);
  cells_ = nullptr;
  return st;
}

void TableSource::cell(const char *text) {
  const size_t i = cellIndex_++;
  if (cells_ == nullptr) return;
  if (i >= raw_.size()) {
    raw_.resize(i + 1);
    rawNull_.resize(i + 1);
  }
  rawNull_[i] = text == nullptr;
  raw_[i].assign(text != nullptr ? text : "");
}

// The record's end, with its position: the cells as dbfview prints them.
bool TableSource::record(uint32_t position) {
  if (cells_ == nullptr) return true;
  const bool rendered = renderer_ != nullptr && (renderer_->anyRendered() || renderer_->mayCut()) &&
                        static_cast<bool>(renderer_->load(position));
  for (size_t j = 0; j < fields_.size() && j < cells_->size(); ++j) {
    const size_t f = fields_[j];
    const char *text = f < raw_.size() && !rawNull_[f] ? raw_[f].c_str() : nullptr;
    std::string &out = (*cells_)[j];
    if (rendered && (renderer_->recordCut() || renderer_->renders(f))) {
      const vwhost::FieldRenderer::Shown shown = renderer_->cell(f);
      if (shown.kind == vwhost::FieldRenderer::Kind::kText) {
        decoder_.decode(shown.text, out);
        continue;
      }
      if (shown.kind == vwhost::FieldRenderer::Kind::kNull) text = nullptr;
    }
    if (text != nullptr) decoder_.decode(text, out);
  }
  for (size_t i = 0; i < rawNull_.size(); ++i) rawNull_[i] = true;
  return true;
}

}  // namespace dbfview
