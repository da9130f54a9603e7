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
CodePageChoice codePage(vwhost::FileBlock &file, const vwhost::Identification &id, const Options &o) {
  CodePageInputs in;
  in.option = o.encoding;
  if (o.file != "-") in.cpg = readCpg(file, o.file.substr(o.file.find_last_of('/') + 1));
  in.languageDriver = id.languageDriver;
  // Level 7 headers name their language driver in bytes 32..63.
  std::string driverName;
  if ((id.version & 0x07) == 0x04)
    if (auto name = file.readAt(32, 32); name) driverName.assign(name->begin(), name->end());
  in.driverName = driverName;
  const TextSample sample = o.encoding ? TextSample() : sampleTable(file, id);
  in.sample = &sample;
  return chooseCodePage(in);
}

std::string columnName(const vwhost::Column &c, size_t index, Decoder &decoder) {
  std::string name;
  decoder.decode(c.name, name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "FIELD" + std::to_string(index + 1) : name;
}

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

std::vector<OutColumn> outColumns(const RowPlan &plan, const std::vector<vwhost::Column> &columns,
                                  Decoder &decoder, const vwhost::Identification &id,
                                  const vwhost::FieldRenderer *renderer) {
  std::vector<OutColumn> out;
  if (plan.positions) out.push_back({"_position", std::to_string(id.fileSize).size(), true});
  if (plan.deletedColumn) out.push_back({"_deleted", 3, false});
  for (size_t i : plan.fields) {
    const vwhost::Column &c = columns[i];
    OutColumn column{columnName(c, i, decoder), std::max<size_t>(c.width, c.displayWidth), c.numeric};
    if (renderer != nullptr && renderer->renders(i) && i < id.fields.size()) {
      column.width = std::max(column.width, renderedWidth(id.fields[i].type));
      column.numeric = renderer->numeric(i);
    }
    out.push_back(column);
  }
  return out;
}

// The columns --select names, in its order, matched ignoring ASCII case.
// Without a selection, every column the renderer does not hide (the null
// flags of Visual FoxPro tables).
std::vector<size_t> selectColumns(const std::vector<std::string> &wanted, const std::vector<vwhost::Column> &columns,
                                  Decoder &decoder, const vwhost::FieldRenderer *renderer) {
  std::vector<size_t> visible;
  for (size_t i = 0; i < columns.size(); ++i)
    if (renderer == nullptr || !renderer->hidden(i)) visible.push_back(i);
  if (wanted.empty()) return visible;
  std::vector<size_t> fields;
  for (const std::string &w : wanted) {
    size_t k = 0;
    while (k < visible.size() && strcasecmp(columnName(columns[visible[k]], visible[k], decoder).c_str(), w.c_str()) != 0)
      ++k;
    if (k == visible.size()) {
      std::string all;
      for (size_t i : visible) all += (all.empty() ? "" : ", ") + columnName(columns[i], i, decoder);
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
  auto input = openInput(o.file, o.force);
  if (!input) fail(kUsage, input.error());
  vwhost::FileBlock &file = **input;
  const std::string name = o.file == "-" ? "standard input" : o.file;

  auto idOr = vwhost::identify(file);
  if (!idOr) fail(kUsage, idOr.error());
  const vwhost::Identification &id = *idOr;
  if (!id.ok() && !o.force) fail(kNotATable, name + ": not a dBase table: " + id.problem + " (--force reads it anyway)");
  if (id.recordLength != 0) file.endAtWholeRecords(id.headerLength, id.recordLength);

  const CodePageChoice enc = codePage(file, id, o);
  if (!enc.note.empty()) std::fprintf(stderr, "dbfview: note: %s\n", enc.note.c_str());  // made safe already
  Decoder decoder(enc.encoding);
  OutBuffer out(STDOUT_FILENO);

  // Columns first: the filter reports them in the section.
  struct ColumnSink final : vwhost::Sink {
    std::vector<vwhost::Column> columns;
    void column(const vwhost::Column &c) override { columns.push_back(c); }
    bool record(uint32_t) override { return true; }
  } columnSink;
  auto session = vwhost::Session::create(*lib, file);
  if (!session) fail(kUsage, session.error());
  vwhost::Session &s = **session;
  s.setSink(&columnSink);
  auto typeName = s.open(id.typeId);
  if (!typeName) fail(kUsage, name + ": " + typeName.error());
  if (vwhost::Status st = s.section(); !st) fail(kUsage, name + ": " + st.error());
  // With --force, a header may reach past the end of the file: the
  // columns of descriptors that are not all in the file are bytes that are
  // not there, and are not shown.
  const size_t whole = id.fileSize > dbf::kFirstDescriptor ? (id.fileSize - dbf::kFirstDescriptor) / dbf::kDescriptorSize : 0;
  if (columnSink.columns.size() > whole) {
    note(name + ": " + std::to_string(columnSink.columns.size() - whole) +
         " columns whose descriptors lie past the end of the file are not shown");
    columnSink.columns.resize(whole);
  }
  const std::vector<vwhost::Column> &columns = columnSink.columns;
  const size_t shown = columns.size();

  NoteBoard notes;
  if (o.browse) notes.hold();  // the screen is the viewer's until it ends
  std::unique_ptr<vwhost::FieldRenderer> renderer;
  if (!o.filterCells) renderer = vwhost::FieldRenderer::create(file, id, notes.notes());

  if (o.browse) {
    RowPlan all;
    all.fields = selectColumns({}, columns, decoder, renderer.get());
    const int status = browse({name, s, file, id, outColumns(all, columns, decoder, id, renderer.get()), all.fields,
                               renderer.get(), decoder, enc.encoding, terminal});
    notes.release();
    return status;
  }

  const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
  std::unique_ptr<RowWriter> writer = makeWriter(format, out);
  RowPlan plan;
  plan.positions = o.positions;
  plan.deletedColumn = o.deleted;
  plan.fields = selectColumns(o.select, columns, decoder, renderer.get());

  if (o.info) {
    printInfo(out, decoder, {o.file, id, *typeName, enc.encoding, enc.reason, **lib, file, shown});
  } else if (o.columns) {
    writer->header({{"name", 11, false}, {"width", 5, true}, {"display_width", 13, true}, {"numeric", 7, false}});
    for (size_t i : plan.fields) {
      const vwhost::Column &c = columns[i];
      writer->row({columnName(c, i, decoder), std::to_string(c.width), std::to_string(c.displayWidth),
                   std::string(c.numeric ? "yes" : "no")});
    }
  } else {
    if (id.fields.size() > shown && !o.at)
      note(name + " has " + std::to_string(id.fields.size()) + " fields; the last " +
           std::to_string(id.fields.size() - shown) + " are not shown");
    Progress progress(name, std::min(id.recordsPresent, id.recordCount));
    ViewSink sink(decoder, out, *writer, progress, plan, shown, renderer.get());
    sink.limit = o.limit;
    sink.watch(file, id.recordLength);
    s.setSink(&sink);
    const std::vector<OutColumn> header = outColumns(plan, columns, decoder, id, renderer.get());
    writer->header(header);
    sink.startRows();
    const unsigned jobs = o.jobs.value_or(defaultJobs(id));
    if (o.at) {
      // Only record positions: the first field byte of a record inside the file.
      const uint64_t p = *o.at, first = uint64_t{id.headerLength} + 1;
      const bool aligned = id.recordLength != 0 && p >= first && (p - first) % id.recordLength == 0;
      if (id.ok() && (!aligned || p - 1 + id.recordLength > id.fileSize))
        usage("--at " + std::to_string(p) + ": not a record position of " + name + " (records start at " +
              std::to_string(first) + ", every " + std::to_string(id.recordLength) + " bytes)");
      if (!id.ok() && p >= id.fileSize) usage("--at " + std::to_string(p) + ": beyond the end of " + name);
      if (auto flag = file.readAt(static_cast<uint32_t>(p - 1), 1); flag && !flag->empty() && (*flag)[0] == '*')
        note("the record at " + std::to_string(p) + " is marked deleted");
      sink.expect(static_cast<uint32_t>(p));
      if (vwhost::Status st = s.readRecord(static_cast<uint32_t>(p)); !st) fail(kUsage, st.error());
    } else if (jobs > 1) {
      ParallelJob job;
      job.library = *lib;
      job.file = &file;
      job.id = &id;
      job.encoding = enc.encoding;
      job.format = format;
      job.header = header;
      job.plan = plan;
      job.filterColumns = shown;
      job.deleted = o.deleted;
      job.skip = o.skip.value_or(0);
      job.limit = o.limit;
      job.jobs = jobs;
      job.render = renderer != nullptr;
      job.notes = &notes;
      if (vwhost::Status st = printParallel(job, out, progress); !st) {
        out.flush();
        fail(kUsage, st.error());
      }
    } else if (o.deleted) {
      if (vwhost::Status st = printAll(s, file, id, sink, o.skip.value_or(0)); !st) fail(kUsage, st.error());
    } else {
      LiveRecords live(file, id);
      sink.predict(&live);
      printLive(s, sink, o.skip.value_or(0));
    }
    progress.clear();
  }
  out.flush();
  if (!out.error().empty()) fail(kUsage, "standard output: " + out.error());
  if (file.changed()) fail(kUsage, file.changeMessage());
  return kOk;
}

}  // namespace dbfview

int main(int argc, char **argv) { return dbfview::run(argc, argv); }
