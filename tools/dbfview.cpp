// dbfview: prints a dBase table as text, read through the filter the way a
// viewer reads it.  See --help and dbfview.1.
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browse.h"
#include "codepage.h"
#include "dbfformat.h"
#include "filter_library.h"
#include "identify.h"
#include "info.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "parallel.h"
#include "print.h"
#include "session.h"
#include "text.h"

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

// ---- Pieces of main ---------------------------------------------------------

// The code page of the table's text: see codepage.h for the order.
vwhost::CodePageChoice codePage(vwhost::FileBlock &file, const vwhost::Identification &id, const Options &o) {
  vwhost::CodePageInputs in;
  in.option = o.encoding;
  if (o.file != "-") in.cpg = vwhost::readCpg(file, o.file.substr(o.file.find_last_of('/') + 1));
  in.languageDriver = id.languageDriver;
  // Level 7 headers name their language driver in bytes 32..63.
  std::string driverName;
  if ((id.version & 0x07) == 0x04)
    if (auto name = file.readAt(32, 32); name) driverName.assign(name->begin(), name->end());
  in.driverName = driverName;
  const vwhost::TextSample sample = o.encoding ? vwhost::TextSample() : vwhost::sampleTable(file, id);
  in.sample = &sample;
  return vwhost::chooseCodePage(in);
}

// The name a column is shown by: its bytes decoded, trailing blanks
// dropped, FIELDn for a name that is blank.
std::string columnName(const vwhost::Column &c, size_t index, vwhost::Decoder &decoder) {
  std::string name;
  decoder.decode(c.name, name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "FIELD" + std::to_string(index + 1) : name;
}

// The filter's columns as dbfview shows them, in the filter's order.
struct TableColumns {
  std::vector<vwhost::Column> columns;
  std::vector<std::string> names;  // UTF-8, as columnName() gives them
  size_t size() const { return columns.size(); }
};

// The width of what the renderer shows for a field of this type, for the
// table format (0: the column's own).
size_t renderedWidth(char type) {
  switch (type) {
    case 'D': return 10;            // YYYY-MM-DD
    case 'T': case '@': return 19;  // YYYY-MM-DDTHH:MM:SS
    case 'I': case '+': return 11;  // -2147483648
    case 'Y': return 21;            // -922337203685477.5808
    case 'B': case 'O': return 17;  // a double in the shortest text that reads back
    case 'M': return 30;            // the start of the memo's text
    default: return 0;
  }
}

std::vector<OutColumn> outColumns(const RowPlan &plan, const TableColumns &table, const vwhost::Identification &id,
                                  const vwhost::FieldRenderer *renderer) {
  std::vector<OutColumn> out;
  if (plan.positions) out.push_back({"_position", std::to_string(id.fileSize).size(), true});
  if (plan.deletedColumn) out.push_back({"_deleted", 3, false});
  for (size_t i : plan.fields) {
    const vwhost::Column &c = table.columns[i];
    OutColumn column{table.names[i], std::max<size_t>(c.width, c.displayWidth), c.numeric};
    if (renderer != nullptr && renderer->renders(i) && i < id.fields.size()) {
      column.width = std::max(column.width, renderedWidth(id.fields[i].type));
      column.numeric = renderer->numeric(i);
    }
    // F fields hold numbers as N fields do, though the filter does not mark
    // them numeric: their text is aligned and written as numbers too.
    if (renderer != nullptr && i < id.fields.size() && id.fields[i].type == 'F') column.numeric = true;
    out.push_back(column);
  }
  return out;
}

// The columns --select names, in its order, matched ignoring ASCII case.
// Without a selection, every column the renderer does not hide (the null
// flags of Visual FoxPro tables).
std::vector<size_t> selectColumns(const std::vector<std::string> &wanted, const TableColumns &table,
                                  const vwhost::FieldRenderer *renderer) {
  std::vector<size_t> visible;
  for (size_t i = 0; i < table.size(); ++i)
    if (renderer == nullptr || !renderer->hidden(i)) visible.push_back(i);
  if (wanted.empty()) return visible;
  std::vector<size_t> fields;
  for (const std::string &w : wanted) {
    size_t k = 0;
    while (k < visible.size() && strcasecmp(table.names[visible[k]].c_str(), w.c_str()) != 0) ++k;
    if (k == visible.size()) {
      std::string all;
      for (size_t i : visible) all += (all.empty() ? "" : ", ") + table.names[i];
      usage("--select: no column '" + w + "'; the columns are " + all);
    }
    fields.push_back(visible[k]);
  }
  return fields;
}

std::string libraryPath(const Options &o) {
  if (!o.filter.empty()) return o.filter;
  const std::string found = vwhost::findBesideExecutable(split(DBFVIEW_FILTER_CANDIDATES, ':'));
  if (found.empty())
    fail(kUsage, std::string("cannot find the filter library beside dbfview (looked for ") + DBFVIEW_FILTER_CANDIDATES +
                     " relative to " + vwhost::executableFolder() + "); name one with --filter PATH");
  return found;
}

// The table as it is opened: the file, what its header says, and the name
// messages give it.  Ends the program when it is not a table (without
// --force) or cannot be read.
struct OpenTable {
  std::unique_ptr<vwhost::FileBlock> file;
  vwhost::Identification id;
  std::string name;
};

OpenTable openTable(const Options &o) {
  auto input = openInput(o.file, o.force);
  if (!input) fail(kUsage, input.error());
  OpenTable t{std::move(*input), {}, o.file == "-" ? "standard input" : o.file};
  auto id = vwhost::identify(*t.file);
  if (!id) fail(kUsage, id.error());
  t.id = std::move(*id);
  if (!t.id.ok() && !o.force)
    fail(kNotATable, t.name + ": not a dBase table: " + t.id.problem + " (--force reads it anyway)");
  if (t.id.recordLength != 0) t.file->endAtWholeRecords(t.id.headerLength, t.id.recordLength);
  return t;
}

// Opens the table in the session and takes the columns its section
// reports; the type name the filter gives.  Ends the program when the
// filter refuses the table.
std::string openSession(vwhost::Session &s, const OpenTable &t, vwhost::Decoder &decoder, TableColumns &table) {
  struct ColumnSink final : vwhost::Sink {
    std::vector<vwhost::Column> columns;
    void column(const vwhost::Column &c) override { columns.push_back(c); }
    bool record(uint32_t) override { return true; }
  } columnSink;
  s.setSink(&columnSink);
  auto typeName = s.open(t.id.typeId);
  if (!typeName) fail(kUsage, t.name + ": " + typeName.error());
  if (vwhost::Status st = s.section(); !st) fail(kUsage, t.name + ": " + st.error());
  s.setSink(nullptr);
  // With --force, a header may reach past the end of the file: the
  // columns of descriptors that are not all in the file are bytes that are
  // not there, and are not shown.
  const uint32_t fileSize = t.id.fileSize;
  const size_t whole = fileSize > dbf::kFirstDescriptor ? (fileSize - dbf::kFirstDescriptor) / dbf::kDescriptorSize : 0;
  if (columnSink.columns.size() > whole) {
    note(t.name + ": " + std::to_string(columnSink.columns.size() - whole) +
         " columns whose descriptors lie past the end of the file are not shown");
    columnSink.columns.resize(whole);
  }
  table.columns = std::move(columnSink.columns);
  for (size_t i = 0; i < table.size(); ++i) table.names.push_back(columnName(table.columns[i], i, decoder));
  return *typeName;
}

// --columns: one row a shown column.
void listColumns(RowWriter &writer, const RowPlan &plan, const TableColumns &table) {
  writer.header({{"name", 11, false}, {"width", 5, true}, {"display_width", 13, true}, {"numeric", 7, false}});
  for (size_t i : plan.fields) {
    const vwhost::Column &c = table.columns[i];
    writer.row({table.names[i], std::to_string(c.width), std::to_string(c.displayWidth),
                std::string(c.numeric ? "yes" : "no")});
  }
}

// --at: the one record at a position the user gave, which must be a
// record's (or, with --force on a file that is not a table, inside it).
void printAt(uint64_t p, vwhost::Session &s, const OpenTable &t, ViewSink &sink) {
  const vwhost::Identification &id = t.id;
  // Only record positions: the first field byte of a record inside the file.
  const uint64_t first = uint64_t{id.headerLength} + 1;
  const bool aligned = id.recordLength != 0 && p >= first && (p - first) % id.recordLength == 0;
  if (id.ok() && (!aligned || p - 1 + id.recordLength > id.fileSize))
    usage("--at " + std::to_string(p) + ": not a record position of " + t.name + " (records start at " +
          std::to_string(first) + ", every " + std::to_string(id.recordLength) + " bytes)");
  if (!id.ok() && p >= id.fileSize) usage("--at " + std::to_string(p) + ": beyond the end of " + t.name);
  if (auto flag = t.file->readAt(static_cast<uint32_t>(p - 1), 1); flag && !flag->empty() && (*flag)[0] == '*')
    note("the record at " + std::to_string(p) + " is marked deleted");
  sink.expect(static_cast<uint32_t>(p));
  if (vwhost::Status st = s.readRecord(static_cast<uint32_t>(p)); !st) fail(kUsage, st.error());
}

// Everything run() has made by the time records are printed.
struct PrintInput {
  const Options &options;
  std::shared_ptr<const vwhost::FilterLibrary> library;
  vwhost::Session &session;
  const OpenTable &table;
  const TableColumns &columns;
  const vwhost::CodePageChoice &encoding;
  vwhost::Decoder &decoder;
  vwhost::FieldRenderer *renderer;
  NoteBoard &notes;
};

// The records: one at --at, or on several threads, or every record with
// --deleted, or the live ones streamed.
void printRecords(const PrintInput &in, OutBuffer &out, RowWriter &writer, Format format, const RowPlan &plan) {
  const Options &o = in.options;
  const vwhost::Identification &id = in.table.id;
  vwhost::FileBlock &file = *in.table.file;
  const size_t shown = in.columns.size();
  if (id.fields.size() > shown && !o.at)
    note(in.table.name + " has " + std::to_string(id.fields.size()) + " fields; the last " +
         std::to_string(id.fields.size() - shown) + " are not shown");
  Progress progress(in.table.name, std::min(id.recordsPresent, id.recordCount));
  ViewSink sink(in.decoder, out, writer, progress, plan, shown, in.renderer);
  sink.limit = o.limit;
  sink.watch(file, id.recordLength);
  sink.attach(in.session);
  const std::vector<OutColumn> header = outColumns(plan, in.columns, id, in.renderer);
  writer.header(header);
  sink.startRows();
  const unsigned jobs = o.jobs.value_or(defaultJobs(id));
  if (o.at) {
    printAt(*o.at, in.session, in.table, sink);
  } else if (jobs > 1) {
    ParallelJob job;
    job.library = in.library;
    job.file = &file;
    job.id = &id;
    job.encoding = in.encoding.encoding;
    job.format = format;
    job.header = header;
    job.plan = plan;
    job.filterColumns = shown;
    job.deleted = o.deleted;
    job.skip = o.skip.value_or(0);
    job.limit = o.limit;
    job.jobs = jobs;
    job.render = in.renderer != nullptr;
    job.notes = &in.notes;
    if (vwhost::Status st = printParallel(job, out, progress); !st) {
      out.flush();
      fail(kUsage, st.error());
    }
  } else if (o.deleted) {
    if (vwhost::Status st = printAll(in.session, file, id, sink, o.skip.value_or(0)); !st) {
      out.flush();
      fail(kUsage, file.changed() ? file.changeMessage() : st.error());
    }
  } else {
    sink.predict(in.session, std::min(id.recordCount, id.recordsPresent));
    printLive(in.session, sink, o.skip.value_or(0));
  }
  progress.clear();
  in.session.setSink(nullptr);
}

}  // namespace

int run(int argc, char **argv) {
  if (vwhost::Status st = checkStandardDescriptors(); !st) fail(kUsage, st.error());
  const Options o = parseOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE: the output ends quietly
  int terminal = -1;
  if (o.browse) {
    std::string problem;
    if ((terminal = openTerminal(&problem)) < 0) usage(problem);  // before standard input is copied
  }

  auto lib = vwhost::FilterLibrary::load(libraryPath(o));
  if (!lib) fail(kUsage, lib.error());
  const OpenTable table = openTable(o);
  vwhost::FileBlock &file = *table.file;
  const vwhost::Identification &id = table.id;

  const vwhost::CodePageChoice enc = codePage(file, id, o);
  if (!enc.note.empty()) std::fprintf(stderr, "dbfview: note: %s\n", enc.note.c_str());  // made safe already
  vwhost::Decoder decoder(enc.encoding);
  OutBuffer out(STDOUT_FILENO);

  // Columns first: the filter reports them in the section.
  auto session = vwhost::Session::create(*lib, file);
  if (!session) fail(kUsage, session.error());
  vwhost::Session &s = **session;
  TableColumns columns;
  const std::string typeName = openSession(s, table, decoder, columns);

  NoteBoard notes;
  if (o.browse) notes.hold();  // the screen is the viewer's until it ends
  std::unique_ptr<vwhost::FieldRenderer> renderer;
  if (!o.filterCells) renderer = vwhost::FieldRenderer::create(file, id, notes.notes());

  if (o.browse) {
    RowPlan all;
    all.fields = selectColumns({}, columns, renderer.get());
    const int status = browse({table.name, s, file, id, outColumns(all, columns, id, renderer.get()), all.fields,
                               renderer.get(), decoder, enc.encoding, terminal});
    notes.release();
    return status;
  }

  const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
  std::unique_ptr<RowWriter> writer = makeWriter(format, out);
  RowPlan plan;
  plan.positions = o.positions;
  plan.deletedColumn = o.deleted;
  plan.fields = selectColumns(o.select, columns, renderer.get());

  if (o.info)
    printInfo(out, decoder, {o.file, id, typeName, enc.encoding, enc.reason, **lib, file, columns.size()});
  else if (o.columns)
    listColumns(*writer, plan, columns);
  else
    printRecords({o, *lib, s, table, columns, enc, decoder, renderer.get(), notes}, out, *writer, format, plan);
  out.flush();
  if (!out.error().empty()) fail(kUsage, "standard output: " + out.error());
  if (file.changed()) fail(kUsage, file.changeMessage());
  return kOk;
}

}  // namespace dbfview

int main(int argc, char **argv) { return dbfview::run(argc, argv); }
