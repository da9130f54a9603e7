// --format sqlite: the table into an SQLite database file through
// libsqlite3, in one transaction: CREATE TABLE with declared types, then
// one prepared INSERT of many rows, bound with typed values and stepped on
// a thread of its own while the next rows are read.  A new file is made
// under FILE.tmp without a journal and renamed when the run succeeds, so
// a run cut short leaves no half database by the name; --append writes
// into the file itself, where the transaction and SQLite's rollback
// journal keep it whole.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library_calls.h"
#include "options.h"
#include "scan.h"
#include "targets.h"

namespace dbfview {

namespace {

// The routines of libsqlite3 this writer calls.
#define DBFVIEW_SQLITE_CALLS(X) \
  X(sqlite3_bind_blob64) \
  X(sqlite3_bind_double) \
  X(sqlite3_bind_int64) \
  X(sqlite3_bind_null) \
  X(sqlite3_bind_text) \
  X(sqlite3_bind_text64) \
  X(sqlite3_bind_zeroblob) \
  X(sqlite3_busy_timeout) \
  X(sqlite3_close) \
  X(sqlite3_close_v2) \
  X(sqlite3_column_text) \
  X(sqlite3_errmsg) \
  X(sqlite3_exec) \
  X(sqlite3_finalize) \
  X(sqlite3_limit) \
  X(sqlite3_open_v2) \
  X(sqlite3_prepare_v2) \
  X(sqlite3_prepare_v3) \
  X(sqlite3_reset) \
  X(sqlite3_step) \
  X(sqlite3_stricmp)
struct SqliteCalls {
  DBFVIEW_SQLITE_CALLS(DBFVIEW_CALL_SLOT)
};
// Bound by makeSqliteWriter() before any writer exists.
const SqliteCalls *sqlite = nullptr;

using vwhost::CellKind;

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  q += '"';
  return q;
}

// The declared type of a column, from the kind of its cells and its field.
// SQLite has no boolean (logical values are 0 and 1) and no date type
// (dates and datetimes are ISO text, which its date functions read).  An N
// field without decimals of up to 18 digits always fits 64 bits; wider
// ones and the fields with decimals are NUMERIC (see number()).  The
// columns dbfview adds have no field: _position is an integer, _deleted a
// logical.
const char *declaredType(const OutColumn &c) {
  switch (c.kind) {
    case CellKind::kInteger:
    case CellKind::kLogical: return "INTEGER";
    case CellKind::kDecimal: {
      const vwhost::Field *f = c.field;
      return f != nullptr && f->type == 'N' && f->decimals == 0 && f->length <= 18 ? "INTEGER" : "NUMERIC";
    }
    case CellKind::kFloat: return "REAL";
    case CellKind::kBinary: return "BLOB";
    default: return "TEXT";
  }
}

// Column names as SQLite takes them: unique ignoring ASCII case (SQLite's
// rule), a repeated one with _2, _3, ... as JSON Lines makes its keys.
std::vector<std::string> uniqueNames(const std::vector<OutColumn> &columns) {
  auto folded = [](std::string s) {
    for (char &c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (const OutColumn &c : columns) {
    std::string name = c.name;
    for (int n = 2; !seen.insert(folded(name)).second; ++n) name = c.name + "_" + std::to_string(n);
    names.push_back(std::move(name));
  }
  return names;
}

// Digits that count in a number in the cell's normal form ("-0.0012",
// "12.50", "1.5e-3"): from the first to the last that is not a zero.
size_t significantDigits(std::string_view t) {
  if (const size_t e = t.find_first_of("eE"); e != std::string_view::npos) t = t.substr(0, e);
  size_t count = 0, upToLastNonZero = 0;
  bool started = false;
  for (const char c : t) {
    if (c < '0' || c > '9') continue;
    started = started || c != '0';
    if (!started) continue;
    ++count;
    if (c != '0') upToLastNonZero = count;
  }
  return upToLastNonZero;
}

// A whole number in the cell's normal form ("-12", "12.00") that fits 64
// bits: its value.
bool wholeNumber(std::string_view t, int64_t &out) {
  size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  if (i == t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const auto d = static_cast<uint64_t>(t[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && t[i] == '0';) ++i;
  if (i != t.size()) return false;
  const uint64_t most = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (v > most) return false;
  out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Text cells longer than this go the general way (the filter's are shorter).
constexpr size_t kPlainRoom = 4096;

// A double prints back to the same 15 significant digits it was read from.
constexpr size_t kExactDigits = 15;

// The path SQLite is given: "./" before a relative one, so that a name
// such as ":memory:" or "file:x.db" (URIs are on in some builds) is the
// file it says.
std::string sqlitePath(const std::string &path) { return path.empty() || path[0] == '/' ? path : "./" + path; }

// The texts and blobs a batch holds before it is written.
constexpr size_t kBatchBytes = 1 << 20;

// Rows kept as values until they are written, many rows to a statement:
// a step costs about as much as the values of a narrow row, so stepping
// once for many rows halves the time SQLite takes.  Texts and blobs are
// copied into one buffer and bound from it without another copy.
class Batch {
 public:
  enum Type : uint8_t { kNull, kInteger, kReal, kText, kBlob, kEmptyBlob };
  struct Value {
    Type type = kNull;
    uint32_t size = 0;  // kText, kBlob
    union {
      int64_t integer = 0;
      double real;
      size_t offset;  // kText, kBlob: in the buffer
    };
  };

  void reset(size_t columns, size_t rows) {
    columns_ = columns;
    values_.assign(columns * rows, Value{});
    rows_ = 0;
    used_ = 0;
  }
  size_t rows() const { return rows_; }
  // No room for another row, or texts enough (memos of 64 KiB each would
  // otherwise make a batch of many megabytes).
  bool full() const { return (rows_ + 1) * columns_ > values_.size() || used_ >= kBatchBytes; }

  Value &at(size_t column) { return values_[rows_ * columns_ + column]; }
  void integer(size_t column, int64_t n) {
    Value &v = at(column);
    v.type = kInteger;
    v.integer = n;
  }
  void real(size_t column, double d) {
    Value &v = at(column);
    v.type = kReal;
    v.real = d;
  }
  void bytes(size_t column, Type type, const char *data, size_t n) {
    if (n > 0) std::memcpy(room(n), data, n);
    keep(column, type, n);
  }
  // Room for n bytes at the end of the buffer, written by the caller and
  // then kept with keep(): a text copied where its length is found.
  char *room(size_t n) {
    if (n > capacity_ - used_) {
      const size_t capacity = std::max(2 * capacity_, used_ + n);
      std::unique_ptr<char[]> bigger(new char[capacity]);
      if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
      buffer_ = std::move(bigger);
      capacity_ = capacity;
    }
    return buffer_.get() + used_;
  }
  void keep(size_t column, Type type, size_t n) {
    Value &v = at(column);
    v.type = type;
    v.offset = used_;
    v.size = static_cast<uint32_t>(n);
    used_ += n;
  }
  // The row is done; the next begins with every value NULL.
  void endRow() {
    if (++rows_ * columns_ < values_.size())
      for (size_t k = 0; k < columns_; ++k) values_[rows_ * columns_ + k].type = kNull;
  }
  void clear() {
    rows_ = 0;
    used_ = 0;
    for (size_t k = 0; k < columns_ && k < values_.size(); ++k) values_[k].type = kNull;
  }

  // Binds `rows` rows from `first` to `s`, which has a parameter for each
  // of their values; the texts stay where SQLite reads them until the
  // batch is cleared.
  void bind(sqlite3_stmt *s, size_t first, size_t rows) const {
    for (size_t k = 0; k < rows * columns_; ++k) {
      const Value &v = values_[first * columns_ + k];
      const int at = static_cast<int>(k) + 1;
      switch (v.type) {
        case kNull: sqlite->sqlite3_bind_null(s, at); break;
        case kInteger: sqlite->sqlite3_bind_int64(s, at, v.integer); break;
        case kReal: sqlite->sqlite3_bind_double(s, at, v.real); break;
        // '' has no bytes in the buffer, maybe no buffer: a null pointer would bind NULL.
        case kText: sqlite->sqlite3_bind_text64(s, at, v.size > 0 ? buffer_.get() + v.offset : "", v.size, SQLITE_STATIC, SQLITE_UTF8); break;
        case kBlob: sqlite->sqlite3_bind_blob64(s, at, buffer_.get() + v.offset, v.size, SQLITE_STATIC); break;
        case kEmptyBlob: sqlite->sqlite3_bind_zeroblob(s, at, 0); break;
      }
    }
  }

 private:
  size_t columns_ = 0, rows_ = 0;
  std::vector<Value> values_;
  std::unique_ptr<char[]> buffer_;  // the batch's texts and blobs
  size_t capacity_ = 0, used_ = 0;
};

// Rows in a statement: enough to spread a step's cost over many values,
// and never more parameters than SQLite allows in one.
size_t statementRows(size_t columns, sqlite3 *db) {
  const size_t limit = static_cast<size_t>(std::max(1, sqlite->sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  return std::clamp<size_t>(std::min<size_t>(4096, limit) / columns, 1, 64);
}
// Statements in a batch handed to the worker: a hand-over wakes a thread,
// which costs about what a few statements do.
constexpr size_t kStatementsInBatch = 16;

class SqliteWriter final : public RowWriter {
 public:
  explicit SqliteWriter(const Target &target) : target_(target) {}
  ~SqliteWriter() override {
    stopWorker();
    close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // Opens the file (a new one under FILE.tmp; with --append an existing
  // one) and begins the transaction.  "" on success, else what failed,
  // naming the file.
  std::string open(bool existing) {
    std::string file = target_.output;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (!existing) {
      temporary_ = target_.output + ".tmp";
      file = temporary_;
      // A leftover of a run cut short is not ours to add to, nor is its journal.
      ::unlink(temporary_.c_str());
      ::unlink((temporary_ + "-journal").c_str());
      flags |= SQLITE_OPEN_CREATE;
    }
    if (sqlite->sqlite3_open_v2(sqlitePath(file).c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string why = db_ != nullptr ? sqlite->sqlite3_errmsg(db_) : "out of memory";
      close();
      return file + (existing ? ": cannot be opened: " : ": cannot be made: ") + why;
    }
    // A new file is ours alone until it is renamed: no journal, no syncs,
    // one lock held throughout.  An existing one keeps SQLite's rollback
    // journal and syncs, so that a run cut short leaves it as it was, and
    // waits a little for another writer.
    const char *setUp = existing ? "BEGIN IMMEDIATE"
                                 : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE; "
                                   "BEGIN";
    if (existing) sqlite->sqlite3_busy_timeout(db_, 5000);
    if (!exec(setUp)) {
      const std::string why = sqlite->sqlite3_errmsg(db_);
      close();
      return file + ": " + why;
    }
    return {};
  }

  void header(const std::vector<OutColumn> &columns) override {
    if (!failed_.empty()) return;
    if (columns.empty()) {
      failed_ = "the table has no columns to make a table of";
      return;
    }
    kinds_.clear();
    rounded_.assign(columns.size(), 0);
    names_ = uniqueNames(columns);
    std::vector<std::string> types;
    for (const OutColumn &c : columns) {
      kinds_.push_back(c.kind);
      types.emplace_back(declaredType(c));
    }
    const std::string table = quoted(target_.table);
    auto there = existingColumns();
    if (!failed_.empty()) return;
    if (there.empty()) {
      std::string create = "CREATE TABLE " + table + " (";
      for (size_t i = 0; i < columns.size(); ++i) create += (i > 0 ? ", " : "") + quoted(names_[i]) + " " + types[i];
      create += ")";
      if (!exec(create.c_str())) return fail("cannot make table " + table);
    } else if (std::string differs = difference(there, types); !differs.empty()) {
      failed_ = "table " + table + " already exists with other columns (" + differs +
                "): name another with --table";
      return;
    }
    statementRows_ = statementRows(columns.size(), db_);
    batch_.reset(columns.size(), statementRows_ * kStatementsInBatch);
    handed_.reset(columns.size(), statementRows_ * kStatementsInBatch);
    insert_ = prepareInsert(statementRows_);
    if (insert_ == nullptr) return fail("cannot add rows to " + table);
    open_ = true;
    worker_ = std::thread([this] { work(); });
  }

  // The quick way: ASCII text as it is, a number in normal form, a
  // logical's word; anything else goes to cell().
  bool plainCell(size_t i, const char *text) override {
    if (!open_) return true;
    switch (kinds_[i]) {
      case CellKind::kText:
      case CellKind::kDate:
      case CellKind::kDateTime: {
        const size_t n = vwhost::scan::copyPlain<vwhost::scan::kHighBytes>(
            batch_.room(kPlainRoom + vwhost::scan::kCopySlack), text, kPlainRoom);
        if (n == vwhost::scan::kNotPlain) return false;
        batch_.keep(i, Batch::kText, n);
        return true;
      }
      case CellKind::kInteger:
      case CellKind::kDecimal:
      case CellKind::kFloat: {
        const size_t n = std::strlen(text);
        if (!vwhost::isCanonicalNumber(text, n)) return false;
        number(i, std::string_view(text, n));
        return true;
      }
      case CellKind::kLogical:
        if (std::strcmp(text, "true") == 0) batch_.integer(i, 1);
        else if (std::strcmp(text, "false") == 0) batch_.integer(i, 0);
        else return false;
        return true;
      default: return false;
    }
  }

  using RowWriter::cell;
  void cell(size_t i, const vwhost::Cell &c) override {
    if (!open_) return;
    // A binary column's cell that holds no data (no memo file: the
    // filter's placeholder) is no value, as in the SQL writer.
    if (kinds_[i] == CellKind::kBinary && c.kind != CellKind::kBinary) {
      batch_.at(i).type = Batch::kNull;
      return;
    }
    switch (c.kind) {
      case CellKind::kNull: batch_.at(i).type = Batch::kNull; return;
      case CellKind::kLogical: batch_.integer(i, c.logical ? 1 : 0); return;
      case CellKind::kInteger: batch_.integer(i, c.integer); return;
      case CellKind::kDecimal:
      case CellKind::kFloat: number(i, c.text); return;
      case CellKind::kBinary:
        // No bytes: a memo of length 0 is an empty blob, one whose bytes
        // were not read is NULL.
        if (!c.bytes.empty()) batch_.bytes(i, Batch::kBlob, c.bytes.data(), c.bytes.size());
        else batch_.at(i).type = c.sizeKnown && c.integer == 0 ? Batch::kEmptyBlob : Batch::kNull;
        return;
      case CellKind::kText:
      case CellKind::kDate:
      case CellKind::kDateTime: batch_.bytes(i, Batch::kText, c.text.data(), c.text.size()); return;
    }
  }

  void endRow() override {
    if (!open_) return;
    batch_.endRow();
    if (batch_.full()) hand();
  }

  std::string finish() override {
    if (db_ == nullptr) return failed_.empty() ? "the database is not open" : failed_;
    stopWorker();
    if (failed_.empty() && !workerFailed_.empty()) failed_ = workerFailed_;
    if (failed_.empty() && batch_.rows() > 0 && !write(batch_)) fail(rowsFailed(batch_));
    open_ = false;
    sqlite->sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (failed_.empty() && !exec("COMMIT")) fail("cannot commit");
    if (failed_.empty() && sqlite->sqlite3_close(db_) != SQLITE_OK) fail("cannot close");
    else if (failed_.empty()) db_ = nullptr;
    if (!failed_.empty()) return failed_;  // the destructor rolls back and removes a new file
    if (!temporary_.empty()) {
      if (std::string e = rename(); !e.empty()) return e;
      temporary_.clear();
    }
    for (size_t i = 0; i < rounded_.size(); ++i)
      if (rounded_[i] > 0)
        note(names_[i] + ": " + std::to_string(rounded_[i]) +
             (rounded_[i] == 1 ? " value has" : " values have") + " more than 15 significant digits, stored as " +
             "the nearest double (SQLite has no exact decimal)");
    return {};
  }

 private:
  bool exec(const char *sql) { return sqlite->sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // The first failure is the one told; the rows after it are not written.
  void fail(const std::string &what) {
    if (!failed_.empty()) return;
    failed_ = what + ": " + (db_ != nullptr ? sqlite->sqlite3_errmsg(db_) : "no database");
    open_ = false;
  }

  // Closing without a commit rolls the transaction back.
  void close() {
    open_ = false;
    sqlite->sqlite3_finalize(insert_);
    insert_ = nullptr;
    sqlite->sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  // INSERT INTO "t" ("a", ...) VALUES (?, ...), ... for `rows` rows; null
  // when SQLite refuses it (sqlite->sqlite3_errmsg() says why).
  sqlite3_stmt *prepareInsert(size_t rows) {
    std::string row = "(";
    for (size_t i = 0; i < names_.size(); ++i) row += i > 0 ? ", ?" : "?";
    row += ")";
    std::string sql = "INSERT INTO " + quoted(target_.table) + " (";
    for (size_t i = 0; i < names_.size(); ++i) sql += (i > 0 ? ", " : "") + quoted(names_[i]);
    sql += ") VALUES ";
    for (size_t r = 0; r < rows; ++r) sql += (r > 0 ? ", " : "") + row;
    sqlite3_stmt *s = nullptr;
    if (sqlite->sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
        SQLITE_OK) {
      sqlite->sqlite3_finalize(s);
      return nullptr;
    }
    return s;
  }

  // The batch's rows, through the statement of a batch's rows and, for
  // the last rows of a table, one of their own; false when SQLite failed.
  bool write(Batch &batch) {
    const size_t rows = batch.rows();
    for (size_t first = 0; first < rows; first += statementRows_) {
      const size_t n = std::min(statementRows_, rows - first);
      sqlite3_stmt *s = n == statementRows_ ? insert_ : prepareInsert(n);
      if (s == nullptr) return false;
      batch.bind(s, first, n);
      const int rc = sqlite->sqlite3_step(s);
      if (s == insert_) sqlite->sqlite3_reset(s);
      else sqlite->sqlite3_finalize(s);
      if (rc != SQLITE_DONE) return false;
    }
    rows_ += rows;
    batch.clear();
    return true;
  }
  std::string rowsFailed(const Batch &batch) const {
    return "cannot add rows " + std::to_string(rows_ + 1) + " to " + std::to_string(rows_ + batch.rows());
  }

  // Full batches are written on a thread of their own while this one
  // reads and converts the next rows: SQLite takes about half the time.
  // The connection is used by one thread at a time: the worker's from
  // header() until stopWorker().
  void hand() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return !pending_; });
    if (!workerFailed_.empty()) {
      open_ = false;
      return;
    }
    std::swap(batch_, handed_);  // the worker's last batch, written and cleared, is filled next
    pending_ = true;
    ready_.notify_all();
  }
  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      lock.unlock();
      std::string failed;
      if (!write(handed_)) failed = rowsFailed(handed_) + ": " + sqlite->sqlite3_errmsg(db_);
      lock.lock();
      if (!failed.empty()) workerFailed_ = failed;
      pending_ = false;
      ready_.notify_all();
    }
  }
  // Waits for the batch handed over, then ends the worker.
  void stopWorker() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      ready_.notify_all();
    }
    worker_.join();
  }

  // Numbers are kept as what they are: a whole number that fits 64 bits
  // as an integer (exact at any length), any other as a double.  SQLite
  // has no exact decimal, and a NUMERIC column turns text that reads as a
  // number into a double anyway, so a decimal of more than 15 significant
  // digits cannot be kept as digits in it: it becomes the nearest double,
  // and finish() says how many did.  Up to 15 digits a double gives the
  // table's digits back.
  void number(size_t i, std::string_view t) {
    int64_t n = 0;
    if (kinds_[i] != CellKind::kFloat && wholeNumber(t, n)) {
      batch_.integer(i, n);
      return;
    }
    const char *end = t.data() + t.size();
    double d = 0;
    const auto r = std::from_chars(t.data(), end, d);
    if (r.ec != std::errc() || r.ptr != end) {
      // Out of a double's range: the digits as they are.
      batch_.bytes(i, Batch::kText, t.data(), t.size());
      return;
    }
    batch_.real(i, d);
    if (kinds_[i] == CellKind::kDecimal && significantDigits(t) > kExactDigits) ++rounded_[i];
  }

  // The columns of the table of the target's name (name, declared type),
  // none when there is no such table.
  std::vector<std::pair<std::string, std::string>> existingColumns() {
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3_stmt *s = nullptr;
    const char *sql = "SELECT name, type FROM pragma_table_info(?1)";
    if (sqlite->sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      fail("cannot read the tables");
      return out;
    }
    sqlite->sqlite3_bind_text(s, 1, target_.table.c_str(), -1, SQLITE_STATIC);
    int rc;
    while ((rc = sqlite->sqlite3_step(s)) == SQLITE_ROW) {
      auto text = [s](int k) {
        const unsigned char *t = sqlite->sqlite3_column_text(s, k);
        return t != nullptr ? std::string(reinterpret_cast<const char *>(t)) : std::string();
      };
      out.emplace_back(text(0), text(1));
    }
    if (rc != SQLITE_DONE) fail("cannot read the tables");
    sqlite->sqlite3_finalize(s);
    return out;
  }

  // How a table's columns differ from these: "" when they are the same
  // names (SQLite's way: ASCII case aside) with the same declared types.
  std::string difference(const std::vector<std::pair<std::string, std::string>> &there,
                         const std::vector<std::string> &types) const {
    auto column = [](const std::string &name, const std::string &type) { return quoted(name) + " " + type; };
    if (there.size() != types.size())
      return std::to_string(there.size()) + " there, " + std::to_string(types.size()) + " here";
    for (size_t i = 0; i < types.size(); ++i)
      if (sqlite->sqlite3_stricmp(there[i].first.c_str(), names_[i].c_str()) != 0 ||
          sqlite->sqlite3_stricmp(there[i].second.c_str(), types[i].c_str()) != 0)
        return "column " + std::to_string(i + 1) + " is " + column(there[i].first, there[i].second) + " there, " +
               column(names_[i], types[i]) + " here";
    return {};
  }

  // FILE.tmp to FILE, unless FILE was made meanwhile: then the database is
  // left where it is.
  std::string rename() {
    const std::string &path = target_.output;
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) {
      const std::string kept = temporary_;
      temporary_.clear();
      return "made by another program while the table was written; the database is left in " + kept;
    }
    // A file system without the no-replace rename.
    if ((errno == EINVAL || errno == ENOSYS) && ::rename(temporary_.c_str(), path.c_str()) == 0) return {};
    return "cannot rename " + temporary_ + " to it: " + std::strerror(errno);
  }

  const Target target_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;  // statementRows_ rows
  size_t statementRows_ = 1;
  bool open_ = false;               // rows are taken: the table is there and nothing failed
  Batch batch_;                     // the rows being converted
  // The worker and what it shares, under mu_.
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable ready_;
  Batch handed_;                    // the rows it writes, when pending_
  bool pending_ = false, stopping_ = false;
  std::string workerFailed_;
  std::string temporary_;  // a new file's name until it is renamed
  std::vector<std::string> names_;
  std::vector<CellKind> kinds_;
  std::vector<uint64_t> rounded_;   // per column: decimals stored as a nearest double
  uint64_t rows_ = 0;
  std::string failed_;
};

}  // namespace

vwhost::Expected<std::unique_ptr<RowWriter>> makeSqliteWriter(const Target &target) {
  std::string why;
  sqlite = loadCalls<SqliteCalls>(DBFVIEW_SQLITE3_SONAME, DBFVIEW_BIND_ALL(SqliteCalls, DBFVIEW_SQLITE_CALLS), &why);
  if (sqlite == nullptr) return vwhost::Error{"--format sqlite: cannot load " DBFVIEW_SQLITE3_SONAME ": " + why};
  // Anything by the name (a link too) is refused, unless it is to be added to.
  struct stat st;
  const bool exists = ::lstat(target.output.c_str(), &st) == 0;
  if (exists && !target.append)
    return vwhost::Error{target.output + ": already exists; --append adds the table to it"};
  if (exists && !S_ISREG(st.st_mode))
    return vwhost::Error{target.output + ": is not a plain file: a database is a file of its own"};
  auto writer = std::make_unique<SqliteWriter>(target);
  if (std::string failed = writer->open(exists); !failed.empty()) return vwhost::Error{failed};
  return std::unique_ptr<RowWriter>(std::move(writer));
}

}  // namespace dbfview
