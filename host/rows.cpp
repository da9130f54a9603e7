#include "rows.h"

#include <algorithm>
#include <cstring>

#include "dbfformat.h"
#include "where.h"

namespace vwhost {

namespace {

// What the filter reports as its columns.
class ColumnSink final : public Sink {
 public:
  std::vector<Column> columns;
  void column(const Column &c) override { columns.push_back(c); }
  bool record(uint32_t) override { return true; }
};

}  // namespace

Expected<std::unique_ptr<RowReader>> RowReader::open(std::shared_ptr<const FilterLibrary> library, BlockFile &file,
                                                     const Identification &id, Options options) {
  std::unique_ptr<RowReader> r(new RowReader(file, id));
  if (Status st = r->setUp(std::move(library), std::move(options)); !st) return Error{st.error()};
  return r;
}

RowReader::RowReader(BlockFile &file, const Identification &id)
    : file_(file), id_(id), flags_(file, id.headerLength, id.recordLength, std::min(id.recordCount, id.recordsPresent)),
      count_(std::min(id.recordCount, id.recordsPresent)) {}

RowReader::~RowReader() = default;

Status RowReader::setUp(std::shared_ptr<const FilterLibrary> library, Options options) {
  // The code page first: the column names are text too.
  CodePageInputs in;
  in.option = options.encoding;
  if (!options.baseName.empty()) in.cpg = readCpg(file_, options.baseName);
  in.languageDriver = id_.languageDriver;
  std::string driverName;  // level 7 headers name their language driver in bytes 32..63
  if (id_.layout == dbf::Descriptors::kLevel7)
    if (auto name = file_.readAt(32, 32); name) driverName.assign(name->begin(), name->end());
  in.driverName = driverName;
  // Of a stream, the records that come within a quarter of a second: rows
  // that trickle in are not waited for before the first is shown.
  file_.setPatience(250);
  const TextSample sample = options.encoding ? TextSample() : sampleTable(file_, id_);
  file_.setPatience(0);
  in.sample = &sample;
  codePage_ = chooseCodePage(in);
  if (!codePage_.note.empty() && options.notes) options.notes(codePage_.note);
  decoder_ = std::make_unique<Decoder>(codePage_.encoding);
  plainText_ = decoder_->asciiCompatible();
  byteTable_ = decoder_->byteTable();

  auto session = Session::create(std::move(library), file_);
  if (!session) return Error{session.error()};
  session_ = std::move(*session);
  ColumnSink columns;
  session_->setSink(&columns);
  auto typeName = session_->open(id_.typeId);
  if (!typeName) return Error{typeName.error()};
  typeName_ = *typeName;
  if (Status st = session_->section(); !st) return st;
  session_->setSink(nullptr);
  // A header may reach past the end of the file (a table read anyway):
  // the columns of descriptors that are not all in the file are bytes
  // that are not there, and are not shown.
  const dbf::DescriptorLayout &slots = id_.layout == dbf::Descriptors::kLevel7 ? dbf::kLevel7Layout : dbf::kShortLayout;
  const size_t whole = id_.fileSize > slots.first ? (id_.fileSize - slots.first) / slots.size : 0;
  if (columns.columns.size() > whole) {
    if (options.notes)
      options.notes(std::to_string(columns.columns.size() - whole) +
                    " columns whose descriptors lie past the end of the file are not shown");
    columns.columns.resize(whole);
  }

  notes_ = options.notes;
  cutSeen_ = options.cutSeen;
  renderOptions_.memoLimit = options.memoLimit;
  renderOptions_.memo = options.memo;
  renderOptions_.findMemo = options.findMemo;
  if (options.render) renderer_ = FieldRenderer::create(file_, id_, options.notes, renderOptions_);
  if (renderer_ != nullptr) renderer_->keepBinaryBytes(options.binaryBytes);
  renders_ = renderer_ != nullptr && (renderer_->anyRendered() || renderer_->mayCut());
  const dbf::Descriptors layout = id_.layout;
  for (size_t i = 0; i < columns.columns.size(); ++i) {
    const Column &c = columns.columns[i];
    Field f;
    // A level 7 name has 32 bytes, of which the filter's column gives 11.
    const bool longName = layout == dbf::Descriptors::kLevel7 && i < id_.fields.size();
    decoder_->decode(longName ? std::string_view(id_.fields[i].name) : std::string_view(c.name), f.name);
    while (!f.name.empty() && f.name.back() == ' ') f.name.pop_back();
    if (f.name.empty()) f.name = "FIELD" + std::to_string(i + 1);
    if (i < id_.fields.size()) {
      f.type = id_.fields[i].type;
      f.length = id_.fields[i].length;
      f.decimals = id_.fields[i].decimals;
    } else if (auto d = file_.readAt(dbf::descriptorAt(static_cast<uint32_t>(i)), dbf::kDescriptorSize);
               d && d->size() > dbf::kDecimalsAt) {
      // A header that identification did not read (it reaches past the
      // end of the file): the descriptor's own bytes.
      f.type = static_cast<char>((*d)[dbf::kTypeAt]);
      f.length = (*d)[dbf::kLengthAt];
      f.decimals = (*d)[dbf::kDecimalsAt];
    }
    const dbf::FieldType &t = dbf::fieldType(f.type, f.length, layout);
    f.info = &t;
    f.hidden = renderer_ != nullptr && renderer_->hidden(i);
    f.rendered = renderer_ != nullptr && renderer_->renders(i);
    if (renderer_ != nullptr) {
      f.numeric = t.numeric;
      f.kind = t.render != dbf::Render::kFilter ? cellKindOf(t.kind) : CellKind::kText;
      if (t.filterCell == dbf::FilterCell::kTrimStart && t.numeric) f.kind = cellKindOf(t.kind);
      f.width = std::max<uint32_t>(c.width, dbf::shownWidth(t, f.length, f.rendered));
    } else {
      // The filter's cells as they are: its own numeric flag (N fields),
      // its widths.
      f.numeric = c.numeric;
      f.kind = c.numeric ? cellKindOf(t.kind) : CellKind::kText;
      f.width = std::max<uint32_t>(c.width, c.displayWidth);
    }
    if (!options.typed && isNumberKind(f.kind) && t.filterCell == dbf::FilterCell::kTrimStart) f.kind = CellKind::kText;
    fields_.push_back(std::move(f));
  }
  select(visibleFields());
  return {};
}

std::vector<size_t> RowReader::visibleFields() const {
  std::vector<size_t> visible;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!fields_[i].hidden) visible.push_back(i);
  return visible;
}

void RowReader::select(std::vector<size_t> fields) {
  selected_ = std::move(fields);
  arrange();
}

void RowReader::arrange() {
  const size_t n = fields_.size();
  how_.assign(n, How::kDrop);
  filterOnly_.assign(n, How::kDrop);
  allRendered_.assign(n, How::kDrop);
  dropAll_.assign(std::max<size_t>(n, 1), How::kDrop);
  out_.assign(n, 0);
  keepSlot_.assign(n, -1);
  keeping_ = false;
  for (size_t j = 1; j < selected_.size(); ++j) keeping_ |= selected_[j] <= selected_[j - 1];
  size_t slots = 0;
  for (size_t j = 0; j < selected_.size(); ++j) {
    const size_t f = selected_[j];
    assert(f < n);
    out_[f] = static_cast<uint32_t>(j);
    how_[f] = fields_[f].rendered ? How::kRendered : How::kPlain;
    filterOnly_[f] = How::kPlain;
    allRendered_[f] = How::kRendered;
    if (keeping_ && keepSlot_[f] < 0) keepSlot_[f] = static_cast<int32_t>(slots++);
  }
  numberText_.assign(n, 0);
  for (size_t i = 0; i < n; ++i)
    numberText_[i] = fields_[i].info->filterCell == dbf::FilterCell::kTrimStart && isNumberKind(fields_[i].kind);
  keptAt_.assign(slots, kNoText);
  keptText_.resize(keeping_ ? 4096 : 0);
  keptUsed_ = 0;
  now_ = how_.data();
  // The quick way needs cells in the fields' order and ASCII-safe text.
  const bool quick = !keeping_ && plainText_;
  quickSkip_.assign(n, Quick::kSkip);
  quickHow_.assign(n, Quick::kNo);
  quickFilterOnly_.assign(n, Quick::kNo);
  for (size_t i = 0; quick && i < n; ++i) {
    if (how_[i] == How::kPlain) quickHow_[i] = Quick::kFilterText;
    if (how_[i] == How::kRendered && renderer_->quickLogical(i)) quickHow_[i] = Quick::kLogical;
    if (how_[i] == How::kRendered && renderer_->quickDate(i)) quickHow_[i] = Quick::kDate;
    if (filterOnly_[i] == How::kPlain) quickFilterOnly_[i] = Quick::kFilterText;
  }
  quickCount_ = 0;
  lastMiss_.assign(n, 0);
  misses_.assign(n, 0);
  probe_.assign(n, 0);
}

void RowReader::plainRefused(RowSink &sink, size_t column, size_t i, const char *text) {
  if (text != nullptr && byteTable_ != nullptr) missedPlain(i);
  filterCell(sink, column, i, text);
}

void RowReader::missedPlain(size_t i) {
  // Only text the table decodes as the ordinary way does: not a number
  // the filter's text is checked as, nor a column the sink trims.
  if (numberText_[i] || fields_[i].numeric) return;
  misses_[i] = lastMiss_[i] == rows_ ? static_cast<uint8_t>(misses_[i] + 1) : 1;  // rows_ is the row before +1
  lastMiss_[i] = rows_ + 1;
  if (misses_[i] < kMissesToTable) return;
  if (quickHow_[i] == Quick::kFilterText) quickHow_[i] = Quick::kByteTable;
  if (quickFilterOnly_[i] == Quick::kFilterText) quickFilterOnly_[i] = Quick::kByteTable;
}

void RowReader::plainAgain(size_t i) {
  misses_[i] = 0;
  lastMiss_[i] = 0;
  if (quickHow_[i] == Quick::kByteTable) quickHow_[i] = Quick::kFilterText;
  if (quickFilterOnly_[i] == Quick::kByteTable) quickFilterOnly_[i] = Quick::kFilterText;
}

uint32_t RowReader::position(uint32_t n) const {
  assert(n >= 1);
  return static_cast<uint32_t>(dbf::recordPosition(id_.headerLength, id_.recordLength, n - 1));
}

uint32_t RowReader::recordNumber(uint32_t position) const {
  if (id_.recordLength == 0 || position <= id_.headerLength) return 0;
  return (position - id_.headerLength - 1) / id_.recordLength + 1;
}

void RowReader::begin(RowSink &sink) {
  begun_ = true;
  const RowInfo &row = expected_;
  // A file that shrank while it was read ends between two records: a
  // record it no longer holds is not handed over at all.  Nor is one that
  // begins where a stream ended (its header promised more).
  dropped_ = (file_.changed() && uint64_t{row.position} - 1 + id_.recordLength > file_.endFound()) ||
             row.position - 1 >= file_.endFound();
  if (dropped_) {
    now_ = dropAll_.data();
    return;
  }
  bool rendered = false, cut = false;
  if (renders_ || condition_ != nullptr) {
    // On a failed read the filter's cells stand.
    const bool loaded = renderer_->take(row.position) || static_cast<bool>(renderer_->load(row.position));
    rendered = renders_ && loaded;
    cut = rendered && renderer_->recordCut();
    // A memo file that shrank: the record whose memo is gone is not whole.
    if (rendered && !renderer_->memosPresent()) {
      dropped_ = true;
      now_ = dropAll_.data();
      return;
    }
    // No match, or one of the first matches a --skip leaves out.
    bool pass = condition_ != nullptr && !matches(loaded);
    if (condition_ != nullptr && !pass && matchSkip_ > 0) {
      --matchSkip_;
      pass = true;
    }
    if (pass) {
      passed_ = true;
      now_ = dropAll_.data();
      quick_ = quickSkip_.data();
      quickCount_ = quickSkip_.size();
      return;
    }
  }
  now_ = !rendered ? filterOnly_.data() : cut ? allRendered_.data() : how_.data();
  quick_ = !rendered ? quickFilterOnly_.data() : how_.data() == now_ ? quickHow_.data() : nullptr;
  quickCount_ = quick_ != nullptr ? fields_.size() : 0;
  sink.beginRow(row);
}

void RowReader::filter(Condition condition) {
  condition_ = std::make_unique<Condition>(std::move(condition));
  // The condition reads every record's bytes, also where nothing is
  // rendered (the filter's cells asked for).
  if (renderer_ == nullptr) renderer_ = FieldRenderer::create(file_, id_, notes_, renderOptions_);
  renderer_->readEveryRecord();
  conditionRendered_.assign(fields_.size(), 0);
  for (size_t i = 0; i < fields_.size(); ++i) conditionRendered_[i] = renderer_->renders(i);
}

Expected<bool> RowReader::matchesRecord(uint32_t n) {
  if (condition_ == nullptr) return true;
  const uint32_t at = position(n);
  if (!renderer_->take(at))
    if (Status st = renderer_->load(at); !st) return Error{st.error()};
  return matches(true);
}

Status RowReader::loadBytes(uint32_t n) {
  if (renderer_ == nullptr) renderer_ = FieldRenderer::create(file_, id_, notes_, renderOptions_);
  renderer_->readEveryRecord();  // also where no field is rendered
  const uint32_t at = position(n);
  if (renderer_->take(at)) return {};
  return renderer_->load(at);
}

bool RowReader::matches(bool loaded) {
  return condition_->matches([&](size_t k) { return conditionCell(condition_->fields()[k], loaded); });
}

Cell RowReader::conditionCell(size_t i, bool loaded) {
  if (!loaded) return Cell::null();
  if (conditionRendered_[i]) {
    const FieldRenderer::Shown shown = renderer_->cell(i);
    if (!shown.filter) {
      std::string_view text = shown.text();
      if (shown.encoded && !text.empty()) {
        decoder_->decode(text, conditionText_);
        text = conditionText_;
      }
      return renderer_->value(i, shown, text);
    }
  }
  // The filter's text, made from the bytes as it makes it: up to a NUL,
  // without the blanks around a number or after text.
  std::string_view b = renderer_->fieldBytes(i);
  if (const size_t nul = b.find('\0'); nul != std::string_view::npos) b = b.substr(0, nul);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  if (b.empty()) return Cell::null();
  const Field &f = fields_[i];
  if (f.info->numeric && f.info->filterCell == dbf::FilterCell::kTrimStart) {
    while (!b.empty() && b.front() == ' ') b.remove_prefix(1);
    Cell c;
    c.kind = cellKindOf(f.info->kind);
    // Most numbers are stored in normal form already: no copy then.
    if (isCanonicalNumber(b.data(), b.size())) {
      c.text = b;
      return c;
    }
    if (!normalizeNumber(b, conditionText_)) return Cell::invalidText(b);
    c.text = conditionText_;
    return c;
  }
  decoder_->decode(b, conditionText_);
  return Cell::ofText(conditionText_);
}

void RowReader::filterCell(RowSink &sink, size_t column, size_t i, const char *text) {
  if (text == nullptr) {
    sink.cell(column, Cell::null());
    return;
  }
  if (!numberText_[i] && byteTable_ != nullptr && sink.byteTableCell(column, text, *byteTable_)) return;
  const std::string_view raw(text);
  if (numberText_[i]) {
    // A field of NULs gives the filter's text "": no value.
    if (raw.empty()) {
      sink.cell(column, Cell::null());
      return;
    }
    if (normalizeNumber(raw, number_)) {
      Cell c;
      c.kind = fields_[i].kind;
      c.text = number_;
      sink.cell(column, c);
      return;
    }
    decoder_->decode(raw, utf8_);
    sink.cell(column, Cell::invalidText(utf8_));
    return;
  }
  decoder_->decode(raw, utf8_);
  sink.cell(column, Cell::ofText(utf8_));
}

void RowReader::renderedCell(RowSink &sink, size_t column, size_t i, const char *filterText,
                             const FieldRenderer::Shown &shown) {
  if (shown.filter) {
    filterCell(sink, column, i, filterText);
    return;
  }
  std::string_view text = shown.text();
  if (shown.encoded && !text.empty()) {
    // A cut memo takes the route below, which adds the cut's mark.
    if (byteTable_ != nullptr && shown.kind == CellKind::kText && !shown.invalid && !shown.cut &&
        sink.byteTableText(column, text, *byteTable_))
      return;
    decoder_->decode(text, utf8_);
    text = utf8_;
  }
  if (shown.cut) [[unlikely]] {
    markCut(i, text);
    text = utf8_;
  }
  sink.cell(column, renderer_->value(i, shown, text));
}

// A memo's text cut at the limit ends in a mark that says so, in every
// output; the cut is counted for the caller's note.
void RowReader::markCut(size_t i, std::string_view text) {
  const FieldRenderer::MemoCut cut = renderer_->memoCut(i);
  if (text.data() != utf8_.data()) utf8_.assign(text);
  utf8_ += "\xE2\x80\xA6 (cut at " + std::to_string(cut.shown) + " bytes of " + (cut.lengthKnown ? "" : "more than ") +
           std::to_string(cut.length) + ")";
  if (memoCuts_.size() <= i) memoCuts_.resize(fields_.size());
  MemoCuts &c = memoCuts_[i];
  if (c.count++ == 0) c.first = expected_.number;
  if (cutSeen_) cutSeen_(i, expected_.number);
}

void RowReader::keep(size_t i, const char *text) {
  const int32_t slot = keepSlot_[i];
  if (slot < 0) return;
  if (text == nullptr) {
    keptAt_[static_cast<size_t>(slot)] = kNoText;
    return;
  }
  const size_t n = std::strlen(text);
  if (keptText_.size() - keptUsed_ < n + 1) keptText_.resize(std::max(2 * keptText_.size(), keptUsed_ + n + 1));
  std::memcpy(keptText_.data() + keptUsed_, text, n + 1);
  keptAt_[static_cast<size_t>(slot)] = static_cast<uint32_t>(keptUsed_);
  keptUsed_ += n + 1;
}

const char *RowReader::kept(size_t i) const {
  const int32_t slot = keepSlot_[i];
  if (slot < 0) return nullptr;
  const uint32_t at = keptAt_[static_cast<size_t>(slot)];
  return at == kNoText ? nullptr : keptText_.data() + at;
}

void RowReader::clearKept() {
  keptUsed_ = 0;
  std::fill(keptAt_.begin(), keptAt_.end(), kNoText);
}

Status RowReader::finish() {
  if (file_.changed()) return Error{file_.changeMessage()};
  if (renderer_ != nullptr && renderer_->memoChanged()) return Error{renderer_->memoChangeMessage()};
  return {};
}

}  // namespace vwhost
