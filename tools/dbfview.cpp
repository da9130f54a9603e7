// dbfview: prints a dBase table as text, read through the filter the way a
// viewer reads it.  See --help and dbfview.1.
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

struct EncodingChoice {
  std::string name;
  std::string why;
};

EncodingChoice chooseEncoding(const vwhost::Identification &id, const Options &o) {
  const LanguageDriver *d = languageDriver(id.languageDriver);
  if (d != nullptr && d->iconvName != nullptr && Decoder::check(d->iconvName).empty()) {
    if (o.encoding)
      std::fprintf(stderr, "dbfview: note: %s names its code page (%s); --encoding %s is not used\n", o.file.c_str(),
                   d->label, o.encoding->c_str());
    return {d->iconvName, "from the language driver byte"};
  }
  std::string unknown = d != nullptr ? std::string(" (") + d->label + ", which iconv does not know)" : "";
  if (o.encoding) return {*o.encoding, "from --encoding" + unknown};
  return {kDefaultEncoding, "the default for tables that name no code page" + unknown};
}

std::string columnName(const vwhost::Column &c, size_t index, Decoder &decoder) {
  std::string name;
  decoder.decode(c.name, name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name.empty() ? "FIELD" + std::to_string(index + 1) : name;
}

std::vector<OutColumn> outColumns(const RowPlan &plan, const std::vector<vwhost::Column> &columns,
                                  Decoder &decoder, uint32_t fileSize) {
  std::vector<OutColumn> out;
  if (plan.positions) out.push_back({"_position", std::to_string(fileSize).size(), true});
  if (plan.deletedColumn) out.push_back({"_deleted", 3, false});
  for (size_t i : plan.fields) {
    const vwhost::Column &c = columns[i];
    out.push_back({columnName(c, i, decoder), std::max<size_t>(c.width, c.displayWidth), c.numeric});
  }
  return out;
}

// The columns --select names, in its order, matched ignoring ASCII case.
std::vector<size_t> selectColumns(const std::vector<std::string> &wanted, const std::vector<vwhost::Column> &columns,
                                  size_t shown, Decoder &decoder) {
  std::vector<size_t> fields;
  if (wanted.empty()) {
    for (size_t i = 0; i < shown; ++i) fields.push_back(i);
    return fields;
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < shown; ++i) names.push_back(columnName(columns[i], i, decoder));
  for (const std::string &w : wanted) {
    size_t i = 0;
    while (i < names.size() && strcasecmp(names[i].c_str(), w.c_str()) != 0) ++i;
    if (i == names.size()) {
      std::string all;
      for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
      usage("--select: no column '" + w + "'; the columns are " + all);
    }
    fields.push_back(i);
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

  const EncodingChoice enc = chooseEncoding(id, o);
  Decoder decoder(enc.name);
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
  const std::vector<vwhost::Column> &columns = columnSink.columns;
  // Columns past the descriptors' terminator are not fields (identify()
  // made sure they hold no bytes); the rest are shown.
  size_t shown = columns.size();
  if (id.extraDescriptors > 0 && id.extraLength == 0 && id.fields.size() < shown) shown = id.fields.size();

  const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
  std::unique_ptr<RowWriter> writer = makeWriter(format, out);
  RowPlan plan;
  plan.positions = o.positions;
  plan.deletedColumn = o.deleted;
  plan.fields = selectColumns(o.select, columns, shown, decoder);

  if (o.info) {
    printInfo(out, decoder, {o.file, id, *typeName, enc.name, enc.why, **lib, file, shown});
  } else if (o.columns) {
    writer->header({{"name", 11, false}, {"width", 5, true}, {"display_width", 13, true}, {"numeric", 7, false}});
    for (size_t i : plan.fields) {
      const vwhost::Column &c = columns[i];
      writer->row({columnName(c, i, decoder), std::to_string(c.width), std::to_string(c.displayWidth),
                   std::string(c.numeric ? "yes" : "no")});
    }
  } else {
    if (id.fields.size() > shown && !o.at)
      std::fprintf(stderr, "dbfview: note: %s has %zu fields; the last %zu are not shown\n", name.c_str(),
                   id.fields.size(), id.fields.size() - shown);
    Progress progress(name, std::min(id.recordsPresent, id.recordCount));
    ViewSink sink(decoder, out, *writer, progress, plan, shown);
    sink.limit = o.limit;
    sink.watch(file, id.recordLength);
    s.setSink(&sink);
    const std::vector<OutColumn> header = outColumns(plan, columns, decoder, id.fileSize);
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
        std::fprintf(stderr, "dbfview: note: the record at %" PRIu64 " is marked deleted\n", p);
      if (vwhost::Status st = s.readRecord(static_cast<uint32_t>(p)); !st) fail(kUsage, st.error());
    } else if (jobs > 1) {
      ParallelJob job;
      job.library = *lib;
      job.file = &file;
      job.id = &id;
      job.encoding = enc.name;
      job.format = format;
      job.header = header;
      job.plan = plan;
      job.filterColumns = shown;
      job.deleted = o.deleted;
      job.skip = o.skip.value_or(0);
      job.limit = o.limit;
      job.jobs = jobs;
      if (vwhost::Status st = printParallel(job, out, progress); !st) fail(kUsage, st.error());
    } else if (o.deleted) {
      if (vwhost::Status st = printAll(s, file, id, sink, o.skip.value_or(0)); !st) fail(kUsage, st.error());
    } else {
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
