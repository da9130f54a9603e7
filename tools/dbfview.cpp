// dbfview: prints a dBase table as text, read through the filter the way a
// viewer reads it.  See --help and dbfview.1.
#include "dbfview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browse.h"
#include "dbfformat.h"
#include "filter_library.h"
#include "hex.h"
#include "info.h"
#include "input.h"
#include "parallel.h"
#include "print.h"
#include "targets.h"
#include "text.h"
#include "where.h"

#ifndef DBFVIEW_FILTER_CANDIDATES
#define DBFVIEW_FILTER_CANDIDATES "libvs_dbs.so"
#endif

namespace dbfview {

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

vwhost::Cell numberCell(const std::string &digits, int64_t value) {
  vwhost::Cell c;
  c.kind = vwhost::CellKind::kInteger;
  c.integer = value;
  c.text = digits;
  return c;
}

// --columns: one row a selected field, with what the field-type table
// says it holds.
void listColumns(RowWriter &writer, const vwhost::RowReader &rows) {
  using vwhost::CellKind;
  writer.header({{"name", 11, false}, {"type", 4, false}, {"length", 6, true, CellKind::kInteger},
                 {"decimals", 8, true, CellKind::kInteger}, {"kind", 9, false}});
  for (size_t i : rows.selected()) {
    const vwhost::Field &f = rows.fields()[i];
    const bool printable = f.type >= 0x21 && f.type < 0x7F;
    const std::string type = printable ? std::string(1, f.type) : vwhost::hexByte(static_cast<uint8_t>(f.type));
    const std::string length = std::to_string(f.length), decimals = std::to_string(f.decimals);
    writer.cell(0, f.name);
    writer.cell(1, type);
    writer.cell(2, numberCell(length, f.length));
    writer.cell(3, numberCell(decimals, f.decimals));
    writer.cell(4, dbf::valueKindName(f.info->kind));
    writer.endRow();
  }
}

// --at: whether the position the user gave is a record's (or, with
// --force on a file that is not a table, inside the file).
Done checkAt(uint64_t p, const OpenTable &t) {
  const vwhost::Identification &id = t.id;
  // Only record positions: the first field byte of a record inside the file.
  const uint64_t first = uint64_t{id.headerLength} + 1;
  const bool aligned = id.recordLength != 0 && p >= first && (p - first) % id.recordLength == 0;
  if (id.ok() && (!aligned || p - 1 + id.recordLength > id.fileSize))
    return usageError("--at " + std::to_string(p) + ": not a record position of " + t.name + " (records start at " +
                      std::to_string(first) + ", every " + std::to_string(id.recordLength) + " bytes)");
  if (!id.ok() && p >= id.fileSize) return usageError("--at " + std::to_string(p) + ": beyond the end of " + t.name);
  return {};
}

// --at: the one record there, checked by checkAt().
Done printAt(uint64_t p, vwhost::RowReader &rows, const OpenTable &t, ViewSink &sink, const RowWriter &writer) {
  const vwhost::Identification &id = t.id;
  const uint64_t first = uint64_t{id.headerLength} + 1;
  const bool aligned = id.recordLength != 0 && p >= first && (p - first) % id.recordLength == 0;
  bool deleted = false;
  if (aligned && p - 1 + id.recordLength <= id.fileSize) {
    auto flag = rows.flags().deleted(rows.recordNumber(static_cast<uint32_t>(p)));
    if (!flag) return Stop{kReadFailed, flag.error()};
    deleted = *flag;
  }
  if (deleted) note("the record at " + std::to_string(p) + " is marked deleted");
  vwhost::Status st = withWriter(writer, [&]<class S, auto Plain>() {
    return rows.readAt<S, Plain>(static_cast<uint32_t>(p), deleted, sink);
  });
  if (!st) return Stop{kReadFailed, st.error()};
  return {};
}

// The memo cells cut at --memo-limit, in one note: by column, how many and
// the record of the first.
std::string memoCutNote(const std::vector<vwhost::RowReader::MemoCuts> &cuts, const vwhost::RowReader &rows,
                        uint32_t limit) {
  std::string where;
  for (size_t f = 0; f < cuts.size() && f < rows.fields().size(); ++f) {
    if (cuts[f].count == 0) continue;
    where += (where.empty() ? "" : "; ") + rows.fields()[f].name + ": " + std::to_string(cuts[f].count) +
             (cuts[f].count == 1 ? " cell, in record " : " cells, the first in record ") + std::to_string(cuts[f].first);
  }
  if (where.empty()) return {};
  return "memo text longer than " + std::to_string(limit) + " bytes is cut there, its cell ending in \xE2\x80\xA6 (cut at N bytes of M) (" +
         where + "); --memo-limit BYTES shows more";
}

// Everything execute() has made by the time records are printed.
struct PrintInput {
  const Options &options;
  std::shared_ptr<const vwhost::FilterLibrary> library;
  vwhost::RowReader &rows;
  const OpenTable &table;
  NoteBoard &notes;
  const vwhost::Condition *where;  // --where, or null
};

// The records: one at --at, or on several threads, or every record with
// --deleted, or the live ones streamed; then a note for each column whose
// cells held no value of their type.
Done printRecords(const PrintInput &in, OutBuffer &out, RowWriter &writer, Format format, const RowPlan &plan) {
  const Options &o = in.options;
  const vwhost::Identification &id = in.table.id;
  vwhost::RowReader &rows = in.rows;
  const size_t shown = rows.fields().size();
  if (id.fields.size() > shown && !o.at)
    note(in.table.name + " has " + std::to_string(id.fields.size()) + " fields; the last " +
         std::to_string(id.fields.size() - shown) + " are not shown");
  if (o.at)
    if (Done done = checkAt(*o.at, in.table); !done) return done;
  const uint32_t count = rows.recordCount();
  Progress progress(in.table.name, count);
  ViewSink sink(out, writer, progress, plan);
  sink.limit = o.limit;
  const std::vector<OutColumn> header = outColumns(plan, rows);
  writer.header(header);
  const uint64_t skip = o.skip.value_or(0);
  sink.before = skip;
  // A database or workbook is written by one thread, through its library.
  // A stream is read once, forward, by one thread.
  const bool stream = in.table.file->isStream();
  if (stream && o.jobs.value_or(1) > 1) note("--jobs: " + in.table.name + " is a stream, read as it arrives by one job");
  const unsigned jobs = fileFormat(format) || stream ? 1 : o.jobs.value_or(defaultJobs(id));
  vwhost::Status st;
  std::vector<vwhost::RowReader::MemoCuts> cuts;  // the workers' memo cuts
  if (sink.full()) {
    // --limit 0: the header alone.
  } else if (o.at) {
    if (Done done = printAt(*o.at, rows, in.table, sink, writer); !done) return done;
  } else if (jobs > 1) {
    ParallelJob job;
    job.library = in.library;
    job.file = in.table.file.get();
    job.id = &id;
    job.encoding = rows.codePage().encoding;
    job.format = format;
    job.header = header;
    job.plan = plan;
    job.fields = rows.selected();
    job.deleted = o.deleted;
    job.skip = skip;
    job.limit = o.limit;
    job.jobs = jobs;
    job.render = !o.filterCells;
    job.typed = typedFormat(format);
    job.binaryBytes = format == Format::kSql || format == Format::kSqlite;
    job.notes = &in.notes;
    job.where = in.where;
    job.lf = in.options.lf;
    job.memo = rows.memoFile();
    job.memoLimit = o.memoLimit;
    job.memoCuts = &cuts;
    st = printParallel(job, out, progress, sink.invalid);
  } else if (o.deleted) {
    // Every record is a row, so --skip counts records; with --where, the
    // matching ones.
    uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(skip, count)) + 1;
    if (o.where) {
      rows.skipMatches(skip);
      first = 1;
    }
    st = withWriter(writer, [&]<class S, auto Plain>() {
      return rows.readRange<S, Plain>(first, uint64_t{count} + 1, true, sink);
    });
  } else {
    st = withWriter(writer, [&]<class S, auto Plain>() { return rows.stream<S, Plain>(sink, skip); });
  }
  progress.clear();
  mergeMemoCuts(cuts, rows.memoCuts());
  if (std::string n = memoCutNote(cuts, rows, o.memoLimit); !n.empty()) in.notes.say(n);
  if (!st) {
    out.flush();
    return Stop{kReadFailed, st.error()};
  }
  for (const std::string &n : invalidNotes(sink.invalid, rows, typedFormat(format))) in.notes.say(n);
  if (std::string n = streamNote(*in.table.file, in.table.name, id.recordCount, id.headerLength, id.recordLength); !n.empty())
    in.notes.say(n);
  return {};
}

// --output: the file is written under FILE.tmp and renamed when the run
// has succeeded, so that a run cut short leaves no half file by the name.
class OutputFile {
 public:
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  // The descriptor to write; a usage Stop when the file cannot be made.
  // What is there already and is not a plain file (a device such as
  // /dev/null, a pipe, a link) is written in place: renaming over it would
  // put a plain file where it was.
  Result<int> open(const std::string &path) {
    path_ = path;
    struct stat st;
    const bool replaceable = ::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    const std::string name = replaceable ? path + ".tmp" : path;
    fd_ = replaceable ? ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) return Stop{kUsage, name + ": cannot be " + (replaceable ? "made: " : "written: ") + std::strerror(errno)};
    if (replaceable) temporary_ = name;
    return fd_;
  }
  // Gives the file its name; an error when closing or renaming fails.
  Done commit() {
    const int fd = fd_;
    fd_ = -1;
    const std::string written = temporary_.empty() ? path_ : temporary_;
    if (::close(fd) != 0) return Stop{kReadFailed, written + ": " + std::strerror(errno)};
    if (temporary_.empty()) return {};
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
      return Stop{kReadFailed, temporary_ + ": cannot be renamed to " + path_ + ": " + std::strerror(errno)};
    temporary_.clear();
    return {};
  }

 private:
  std::string path_, temporary_;  // temporary_: "" when written in place, or once renamed
  int fd_ = -1;
};

Result<int> execute(int argc, char **argv) {
  if (vwhost::Status st = checkStandardDescriptors(); !st) return Stop{kUsage, st.error()};
  auto parsed = parseOptions(argc, argv);
  if (!parsed) return parsed.stop();
  const Options &o = *parsed;
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE: the output ends quietly
  int terminal = -1;
  if (o.browse) {
    std::string problem;
    if ((terminal = openTerminal(&problem)) < 0) return usageError(problem);  // before standard input is copied
  }

  auto path = libraryPath(o);
  if (!path) return path.stop();
  auto lib = vwhost::FilterLibrary::load(*path);
  if (!lib) return Stop{kUsage, lib.error()};
  auto opened = openTable(o);
  if (!opened) return opened.stop();
  const OpenTable &table = *opened;

  NoteBoard notes;
  if (o.browse) notes.hold();  // the screen is the viewer's until it ends
  const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
  // --memo: the memo file named, opened once; every reader shares it.
  std::unique_ptr<vwhost::MemoFile> memo;
  if (o.memo) {
    auto m = vwhost::MemoFile::openPath(*o.memo, table.id.version);
    if (!m) return Stop{kUsage, "--memo: " + m.error()};
    memo = std::move(*m);
  }
  vwhost::RowReader::Options options;
  options.encoding = o.encoding;
  options.memo = memo.get();
  options.memoLimit = o.memoLimit;
  if (o.file != "-") options.baseName = o.file.substr(o.file.find_last_of('/') + 1);
  options.render = !o.filterCells;
  options.typed = !o.browse && typedFormat(format);
  options.binaryBytes = format == Format::kSql || format == Format::kSqlite;  // stored as bytea, blobs
  options.notes = notes.notes();
  auto rowsOr = vwhost::RowReader::open(*lib, *table.file, table.id, std::move(options));
  if (!rowsOr) return Stop{kUsage, table.name + ": " + rowsOr.error()};
  vwhost::RowReader &rows = **rowsOr;

  auto fields = selectFields(o.select, rows);
  if (!fields) return fields.stop();
  rows.select(std::move(*fields));
  std::optional<vwhost::Condition> condition;
  if (o.where) {
    auto parsed = parseWhere(*o.where, rows);
    if (!parsed) return parsed.stop();
    condition = *parsed;
  }

  if (o.browse) {
    BrowseInput in{table.name, rows, outColumns({}, rows), rows.codePage().encoding, terminal};
    in.where = condition ? &*condition : nullptr;
    in.whereText = o.where.value_or("");
    in.file = table.file.get();
    const int status = browse(in);
    notes.release();
    return status;
  }
  if (condition) rows.filter(*condition);

  // Text goes to standard output or, with --output, to a file of its own
  // name; a database or workbook is written by its library.
  OutputFile output;
  int fd = STDOUT_FILENO;
  if (o.output && !fileFormat(format)) {
    auto opened = output.open(*o.output);
    if (!opened) return opened.stop();
    fd = *opened;
  }
  OutBuffer out(fd);
  Target target;
  target.table = o.table.value_or(tableNameFor(o.file));
  target.output = o.output.value_or("");
  target.drop = !o.noDrop;
  target.create = !o.noCreate;
  target.textColumns = o.textColumns;
  target.append = o.append;
  target.bom = o.bom;
  target.lf = o.lf;
  target.notes = notes.notes();
  auto made = makeWriter(format, out, target);
  if (!made) return Stop{kUsage, made.error()};
  std::unique_ptr<RowWriter> writer = std::move(*made);
  RowPlan plan;
  plan.positions = o.positions;
  plan.deletedColumn = o.deleted;

  if (o.info) {
    const vwhost::CodePageChoice &enc = rows.codePage();
    printInfo(out, rows.decoder(),
              {o.file, table.id, rows.typeName(), enc.encoding, enc.reason, **lib, *table.file, rows.fields().size(), memo.get()});
  } else if (o.columns) {
    listColumns(*writer, rows);
  } else if (Done done = printRecords({o, *lib, rows, table, notes, condition ? &*condition : nullptr}, out, *writer, format, plan); !done) {
    return done.stop();
  }
  if (table.file->changed()) return Stop{kReadFailed, table.file->changeMessage()};
  const std::string where = o.output ? *o.output : "standard output";
  if (std::string failed = writer->finish(); !failed.empty()) return Stop{kReadFailed, where + ": " + failed};
  out.flush();
  if (!out.error().empty()) return Stop{kReadFailed, where + ": " + out.error()};
  if (o.output && !fileFormat(format))
    if (Done done = output.commit(); !done) return done.stop();
  return int{kOk};
}

}  // namespace

Result<std::string> libraryPath(const Options &o) {
  if (!o.filter.empty()) return o.filter;
  const std::string found = vwhost::findBesideExecutable(split(DBFVIEW_FILTER_CANDIDATES, ':'));
  if (found.empty())
    return Stop{kUsage, std::string("cannot find the filter library beside dbfview (looked for ") +
                            DBFVIEW_FILTER_CANDIDATES + " relative to " + vwhost::executableFolder() +
                            "); name one with --filter PATH"};
  return found;
}

Result<OpenTable> openTable(const Options &o) {
  auto input = openInput(o.file, o.force, o.browse);  // the viewer jumps anywhere: a stream is copied whole
  if (!input) return Stop{kUsage, input.error()};
  OpenTable t{std::move(*input), {}, o.file == "-" ? "standard input" : o.file};
  auto id = vwhost::identify(*t.file);
  if (!id) return Stop{kUsage, id.error()};
  t.id = std::move(*id);
  if (!t.id.ok() && !o.force)
    return Stop{kNotATable, t.name + ": not a dBase table: " + t.id.problem + " (--force reads it anyway)"};
  if (t.id.recordLength != 0) t.file->endAtWholeRecords(t.id.headerLength, t.id.recordLength);
  return t;
}

Result<vwhost::Condition> parseWhere(const std::string &text, const vwhost::RowReader &rows) {
  vwhost::Condition c;
  vwhost::Condition::Problem p;
  if (vwhost::Condition::parse(text, rows.fields(), rows.visibleFields(), &c, &p)) return c;
  // The condition, and a caret under the place, by the columns the text
  // before it takes on a terminal.
  const size_t at = std::min(p.at, text.size());
  const std::string safe = vwhost::terminalSafe(text);
  const size_t column = vwhost::displayWidth(vwhost::terminalSafe(text.substr(0, at)));
  Stop stop = usageError("--where: " + p.message);
  stop.more = {safe, std::string(column, ' ') + "^"};
  return stop;
}

Result<std::vector<size_t>> selectFields(const std::vector<std::string> &wanted, const vwhost::RowReader &rows) {
  const std::vector<size_t> visible = rows.visibleFields();
  if (wanted.empty()) return visible;
  const auto &fields = rows.fields();
  std::vector<size_t> chosen;
  for (const std::string &w : wanted) {
    size_t k = 0;
    while (k < visible.size() && strcasecmp(fields[visible[k]].name.c_str(), w.c_str()) != 0) ++k;
    if (k == visible.size()) {
      std::string all;
      for (size_t i : visible) all += (all.empty() ? "" : ", ") + fields[i].name;
      return usageError("--select: no column '" + w + "'; the columns are " + all);
    }
    chosen.push_back(visible[k]);
  }
  return chosen;
}

std::vector<OutColumn> outColumns(const RowPlan &plan, const vwhost::RowReader &rows) {
  std::vector<OutColumn> out;
  if (plan.positions)
    out.push_back({"_position", std::to_string(rows.identification().fileSize).size(), true, vwhost::CellKind::kInteger});
  if (plan.deletedColumn) out.push_back({"_deleted", 3, false, vwhost::CellKind::kLogical});
  for (size_t i : rows.selected()) {
    const vwhost::Field &f = rows.fields()[i];
    out.push_back({f.name, f.width, f.numeric, f.kind, &f});
  }
  return out;
}

int run(int argc, char **argv) {
  Result<int> r = execute(argc, argv);
  if (r) return *r;
  say(r.stop());
  return r.stop().status;
}

}  // namespace dbfview
