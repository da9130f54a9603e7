// dbfview: prints a dBase table as text, read through the filter the way a
// viewer reads it.  See --help and dbfview.1.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "browse.h"
#include "filter_library.h"
#include "identify.h"
#include "input.h"
#include "output.h"
#include "session.h"
#include "text.h"

#ifndef DBFVIEW_FILTER_CANDIDATES
#define DBFVIEW_FILTER_CANDIDATES "libvs_dbs.so"
#endif
#ifndef DBFVIEW_VERSION
#define DBFVIEW_VERSION "0"
#endif

namespace dbfview {
namespace {

enum Exit { kOk = 0, kNotATable = 1, kUsage = 2 };

constexpr char kHelp[] = R"(Usage: dbfview [OPTION]... FILE
Print a dBase table (.dbf) as text, read through the vs_dbs filter.
With FILE -, read standard input.

Output:
  -f, --format FORMAT     table, csv, tsv or jsonl (default: table when the
                          output is a terminal, csv otherwise)
  -c, --columns           list the columns: name, width, display width, numeric
  -i, --info              print the table's facts and the filter's identification
  -p, --record-positions  add each record's position as a first column, _position
  -b, --browse            show the table full-screen on the terminal (keys: dbfview.1)

Records:
  -s, --skip N            leave out the first N records
  -n, --limit N           print at most N records
  -a, --at POSITION       print the one record at POSITION, as --record-positions
                          shows it

Input:
  -e, --encoding NAME     code page of the text when the table does not name
                          one in its header (default CP437; iconv -l lists names)
      --force             print a file even if it does not look like a dBase table
      --filter PATH       the filter library to load (default: the one built or
                          installed with dbfview)
  -h, --help              show this help
      --version           show the version

Deleted records are left out.  Memo, OLE and binary fields show as
(Memo File), (OLE Field) and (Binary Data); dates as MM/DD/YY; logical
fields as TRUE, FALSE, YES, NO or UNKNOWN.  Bytes that do not decode show
as U+FFFD.

Exit status: 0 on success, 1 when FILE is not a dBase table, 2 for a usage
error or a file or filter that cannot be opened.

Examples:
  dbfview samples/staff.dbf
  dbfview --format csv --skip 100 --limit 10 big.dbf > page.csv
  dbfview --record-positions staff.dbf; dbfview --at 258 staff.dbf
  cat staff.dbf | dbfview --format jsonl -
)";

struct Options {
  std::optional<Format> format;
  bool columns = false, info = false, positions = false, force = false, browse = false;
  std::optional<uint64_t> skip, limit, at;
  std::optional<std::string> encoding;
  std::string filter;
  std::string file;
};

[[noreturn]] void usage(const std::string &message) {
  std::fprintf(stderr, "dbfview: %s\nTry 'dbfview --help' for more information.\n", message.c_str());
  std::exit(kUsage);
}

[[noreturn]] void fail(int status, const std::string &message) {
  std::fprintf(stderr, "dbfview: %s\n", message.c_str());
  std::exit(status);
}

uint64_t number(const char *option, const char *text) {
  char *end = nullptr;
  errno = 0;
  if (text[0] < '0' || text[0] > '9') usage(std::string(option) + ": '" + text + "' is not a number");
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
    usage(std::string(option) + ": '" + text + "' is not a number from 0 to 4294967295");
  return v;
}

Options parse(int argc, char **argv) {
  enum { kForce = 256, kFilter, kVersion };
  static const option longOptions[] = {
      {"format", required_argument, nullptr, 'f'}, {"columns", no_argument, nullptr, 'c'},
      {"info", no_argument, nullptr, 'i'},         {"record-positions", no_argument, nullptr, 'p'},
      {"skip", required_argument, nullptr, 's'},   {"limit", required_argument, nullptr, 'n'},
      {"at", required_argument, nullptr, 'a'},     {"encoding", required_argument, nullptr, 'e'},
      {"force", no_argument, nullptr, kForce},     {"filter", required_argument, nullptr, kFilter},
      {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, kVersion},
      {"browse", no_argument, nullptr, 'b'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:cips:n:a:e:hb", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'f': {
        const std::string f = optarg;
        if (f == "table") o.format = Format::kTable;
        else if (f == "csv") o.format = Format::kCsv;
        else if (f == "tsv") o.format = Format::kTsv;
        else if (f == "jsonl") o.format = Format::kJsonl;
        else usage("--format: '" + f + "' is not one of table, csv, tsv, jsonl");
        break;
      }
      case 'c': o.columns = true; break;
      case 'i': o.info = true; break;
      case 'p': o.positions = true; break;
      case 'b': o.browse = true; break;
      case 's': o.skip = number("--skip", optarg); break;
      case 'n': o.limit = number("--limit", optarg); break;
      case 'a': o.at = number("--at", optarg); break;
      case 'e': o.encoding = optarg; break;
      case kForce: o.force = true; break;
      case kFilter: o.filter = optarg; break;
      case 'h': std::fputs(kHelp, stdout); std::exit(kOk);
      case kVersion: std::printf("dbfview %s\n", DBFVIEW_VERSION); std::exit(kOk);
      case ':': usage(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        if (optopt != 0) usage(std::string("unknown option -") + static_cast<char>(optopt));
        usage(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind == argc) usage("no FILE given (use - for standard input)");
  if (argc - optind > 1) usage(std::string("one FILE at a time; '") + argv[optind + 1] + "' is one too many");
  o.file = argv[optind];
  if (o.columns + o.info + o.at.has_value() > 1) usage("--columns, --info and --at go one at a time");
  if (o.at && (o.skip || o.limit)) usage("--at reads one record; --skip and --limit do not go with it");
  if (o.browse && (o.format || o.columns || o.info || o.positions || o.at || o.skip || o.limit))
    usage("--browse goes with --encoding, --force and --filter only");
  if (o.encoding)
    if (std::string problem = Decoder::check(*o.encoding); !problem.empty()) usage("--encoding: " + problem);
  return o;
}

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

std::string hex8(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// ---- Progress ---------------------------------------------------------------

// "dbfview: FILE: n of m records" on standard error, for long work whose
// output goes elsewhere: only when standard error is a terminal and
// standard output is not, first after half a second, then ten times a second.
class Progress {
 public:
  Progress(std::string name, uint64_t total)
      : name_(std::move(name)), total_(total), on_(isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO)),
        start_(std::chrono::steady_clock::now()), next_(start_ + std::chrono::milliseconds(500)) {}
  ~Progress() { clear(); }
  void tick(uint64_t done) {
    if (!on_ || (done & 255) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(100);
    const int pct = total_ != 0 ? static_cast<int>(done * 100 / total_) : 0;
    std::fprintf(stderr, "\rdbfview: %s: %" PRIu64 " of %" PRIu64 " records (%d%%)\033[K", name_.c_str(), done, total_, pct);
    shown_ = true;
  }
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  std::string name_;
  uint64_t total_;
  bool on_, shown_ = false;
  std::chrono::steady_clock::time_point start_, next_;
};

// ---- The sink ---------------------------------------------------------------

// Turns what the filter reports into rows: writes the cells it shows as
// they come, counts the records it skips, and asks the filter to stop when
// a page is full or nobody reads the output any more.
class ViewSink final : public vwhost::Sink {
 public:
  enum class Mode { kSkip, kPrint };
  ViewSink(Decoder &decoder, OutBuffer &out, Progress &progress)
      : decoder_(decoder), out_(out), progress_(progress), plainText_(decoder.asciiCompatible()) {}

  std::vector<vwhost::Column> columns;
  size_t shown = 0;          // columns shown (set after the section)
  bool positions = false;
  Mode mode = Mode::kPrint;
  uint64_t skip = 0;         // kSkip: stop after this many
  std::optional<uint64_t> limit;
  uint64_t skipped = 0, printed = 0;
  RowWriter *writer = nullptr;

  void column(const vwhost::Column &c) override { columns.push_back(c); }
  void startRows() {
    index_ = 0;
    if (positions) out_.markRow();
  }
  bool full() const { return (limit && printed >= *limit) || out_.closed() || !out_.error().empty(); }

  void cell(const char *text) override {
    const size_t i = index_++;
    if (mode != Mode::kPrint || i >= shown) return;
    const size_t column = positions ? i + 1 : i;
    if (text == nullptr) {
      writer->cell(column, std::nullopt);
      return;
    }
    if (plainText_ && writer->plainCell(column, text)) return;
    decoder_.decode(text, utf8_);
    writer->cell(column, utf8_);
  }

  bool record(uint32_t position) override {
    index_ = 0;
    progress_.tick(skipped + printed + 1);
    if (mode == Mode::kSkip) return ++skipped >= skip;
    if (positions) {
      // The position comes with the end of its record, after the other
      // cells: written last, then moved to the front of the row.
      const size_t rest = out_.rowSize();
      char digits[16];
      const auto done = std::to_chars(digits, digits + sizeof digits, position);
      writer->cell(0, std::string_view(digits, static_cast<size_t>(done.ptr - digits)));
      out_.moveToRowStart(rest);
    }
    writer->endRow();
    if (positions) out_.markRow();
    ++printed;
    return full();
  }

 private:
  Decoder &decoder_;
  OutBuffer &out_;
  Progress &progress_;
  const bool plainText_;  // ASCII cells are their own UTF-8
  std::string utf8_;
  size_t index_ = 0;
};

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

std::vector<OutColumn> outColumns(const ViewSink &sink, Decoder &decoder, uint32_t fileSize) {
  std::vector<OutColumn> out;
  if (sink.positions) out.push_back({"_position", std::to_string(fileSize).size(), true});
  for (size_t i = 0; i < sink.shown; ++i) {
    const vwhost::Column &c = sink.columns[i];
    out.push_back({columnName(c, i, decoder), std::max<size_t>(c.width, c.displayWidth), c.numeric});
  }
  return out;
}

void printInfo(OutBuffer &out, Decoder &decoder, const Options &o, const vwhost::Identification &id,
               const std::string &typeName, const EncodingChoice &enc, const vwhost::FilterLibrary &lib, vwhost::FileBlock &file, size_t columns) {
  auto line = [&](const char *key, const std::string &value) {
    out.put(key);
    out.spaces(18 - std::strlen(key));
    out.put(value);
    out.put('\n');
  };
  line("file:", o.file + " (" + std::to_string(id.fileSize) + " bytes)");
  line("table:", (id.versionName.empty() ? "unknown" : id.versionName) + " (version byte " + hex8(id.version) + ")");
  line("filter type:", typeName + " (type id " + std::to_string(id.typeId) + ")");
  if (!id.ok()) line("problem:", id.problem + " (read with --force)");
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", id.lastUpdateYear, id.lastUpdateMonth, id.lastUpdateDay);
  line("last update:", date);
  std::string records = std::to_string(id.recordCount) + " in the header";
  if (id.recordsPresent < id.recordCount) records += ", " + std::to_string(id.recordsPresent) + " in the file";
  line("records:", records);
  line("header length:", std::to_string(id.headerLength) + " bytes");
  line("record length:", std::to_string(id.recordLength) + " bytes");
  std::string fields = std::to_string(id.fields.size());
  if (id.extraDescriptors > 0)
    fields += " (the filter reads " + std::to_string(id.extraDescriptors) +
              " more from the bytes after them; not shown)";
  line("fields:", fields);
  line("columns:", std::to_string(columns));
  const LanguageDriver *d = languageDriver(id.languageDriver);
  line("language driver:", hex8(id.languageDriver) + (d != nullptr ? std::string(" ") + d->label : " (names no code page)"));
  line("text decoded as:", enc.name + ", " + enc.why);

  // The memo file, found the way the filter's companion opening finds one:
  // by name, then by base name beside the table.
  bool memoFields = false;
  for (const auto &f : id.fields) memoFields |= f.type == 'M' || f.type == 'G' || f.type == 'B';
  if (memoFields || (id.version & 0x80) != 0) {
    std::string memo = "none found beside the table";
    const vwhost::BlockRoutines &b = lib.blockRoutines();
    std::string base = o.file == "-" ? std::string() : o.file.substr(o.file.find_last_of('/') + 1);
    if (const size_t dot = base.find_last_of('.'); dot != std::string::npos) base.resize(dot);
    if (base.empty()) memo = "not looked for (no folder)";
    else if (b.open != nullptr)
      for (const char *ext : {".dbt", ".fpt", ".smt"}) {
        VwBlockFile f = b.open(file.handle(), (base + ext).c_str(), 0);
        if (f == VW_OPEN_FAILED) continue;
        vwhost::BlockFile *opened = vwhost::BlockFile::from(f);
        auto size = opened->size();
        memo = opened->name() + " (" + (size ? std::to_string(*size) : std::string("?")) + " bytes; its text is not shown)";
        b.close(f);
        break;
      }
    line("memo file:", memo);
  }
  line("filter:", lib.path());
  std::string ids;
  for (uint16_t t : lib.typeIds()) ids += (ids.empty() ? "" : ", ") + std::to_string(t) + " " + lib.typeName(t);
  line("filter types:", ids);
  char marker[16];
  std::snprintf(marker, sizeof marker, "0x%08X", lib.marker());
  line("filter marker:", marker);
  line("filter built:", lib.buildDate() + " " + lib.buildTime());

  out.put("\n  #  name         type   length  decimals\n");
  for (size_t i = 0; i < id.fields.size(); ++i) {
    const auto &f = id.fields[i];
    std::string fieldName;
    decoder.decode(f.name, fieldName);
    const bool printable = f.type >= 0x21 && f.type < 0x7F;
    const std::string type = printable ? std::string(1, f.type) : hex8(static_cast<uint8_t>(f.type));
    char head[32], tail[48];
    std::snprintf(head, sizeof head, "%3zu  ", i + 1);
    std::snprintf(tail, sizeof tail, "%-5s %7u  %8u\n", type.c_str(), f.length, f.decimals);
    out.put(head);
    out.put(fieldName);
    out.spaces(13 - std::min<size_t>(12, displayWidth(fieldName)));
    out.put(tail);
  }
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
  const Options o = parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE: the output ends quietly
  int terminal = -1;
  if (o.browse) {
    std::string problem;
    if ((terminal = openTerminal(&problem)) < 0) usage(problem);  // before standard input is copied
  }

  auto lib = vwhost::FilterLibrary::load(libraryPath(o));
  if (!lib) fail(kUsage, lib.error());
  auto input = openInput(o.file);
  if (!input) fail(kUsage, input.error());
  vwhost::FileBlock &file = **input;
  const std::string name = o.file == "-" ? "standard input" : o.file;

  auto idOr = vwhost::identify(file);
  if (!idOr) fail(kUsage, idOr.error());
  const vwhost::Identification &id = *idOr;
  if (!id.ok() && !o.force) fail(kNotATable, name + ": not a dBase table: " + id.problem + " (--force reads it anyway)");

  const EncodingChoice enc = chooseEncoding(id, o);
  Decoder decoder(enc.name);
  OutBuffer out(STDOUT_FILENO);
  Progress progress(name, id.recordsPresent < id.recordCount ? id.recordsPresent : id.recordCount);
  ViewSink sink(decoder, out, progress);
  sink.positions = o.positions;

  auto session = vwhost::Session::create(*lib, file);
  if (!session) fail(kUsage, session.error());
  vwhost::Session &s = **session;
  s.setSink(&sink);
  auto typeName = s.open(id.typeId);
  if (!typeName) fail(kUsage, name + ": " + typeName.error());
  (void)s.section();
  // Columns past the descriptors' terminator are not fields (identify()
  // made sure they hold no bytes); the rest are shown.
  sink.shown = sink.columns.size();
  if (id.extraDescriptors > 0 && id.extraLength == 0 && id.fields.size() < sink.shown) sink.shown = id.fields.size();

  if (o.browse) return browse({name, s, file, id, outColumns(sink, decoder, id.fileSize), decoder, enc.name, terminal});

  const Format format = o.format.value_or(isatty(STDOUT_FILENO) ? Format::kTable : Format::kCsv);
  std::unique_ptr<RowWriter> writer = makeWriter(format, out);
  sink.writer = writer.get();

  if (o.info) {
    printInfo(out, decoder, o, id, *typeName, enc, **lib, file, sink.shown);
  } else if (o.columns) {
    writer->header({{"name", 11, false}, {"width", 5, true}, {"display_width", 13, true}, {"numeric", 7, false}});
    for (size_t i = 0; i < sink.shown; ++i) {
      const vwhost::Column &c = sink.columns[i];
      writer->row({columnName(c, i, decoder), std::to_string(c.width), std::to_string(c.displayWidth),
                   std::string(c.numeric ? "yes" : "no")});
    }
  } else if (o.at) {
    // Only record positions: the first field byte of a record inside the file.
    const uint64_t p = *o.at, first = uint64_t{id.headerLength} + 1;
    const bool aligned = id.recordLength != 0 && p >= first && (p - first) % id.recordLength == 0;
    if (id.ok() && (!aligned || p - 1 + id.recordLength > id.fileSize))
      usage("--at " + std::to_string(p) + ": not a record position of " + name + " (records start at " +
            std::to_string(first) + ", every " + std::to_string(id.recordLength) + " bytes)");
    if (!id.ok() && p >= id.fileSize) usage("--at " + std::to_string(p) + ": beyond the end of " + name);
    if (auto flag = file.readAt(static_cast<uint32_t>(p - 1), 1); flag && !flag->empty() && (*flag)[0] == '*')
      std::fprintf(stderr, "dbfview: note: the record at %" PRIu64 " is marked deleted\n", p);
    writer->header(outColumns(sink, decoder, id.fileSize));
    sink.startRows();
    if (vwhost::Status st = s.readRecord(static_cast<uint32_t>(p)); !st) fail(kUsage, st.error());
  } else {
    writer->header(outColumns(sink, decoder, id.fileSize));
    sink.startRows();
    bool ended = false;
    if (o.skip && *o.skip > 0) {
      // Skipping is reading without printing up to a stop; the point taken
      // there is where printing resumes.
      sink.mode = ViewSink::Mode::kSkip;
      sink.skip = *o.skip;
      ended = s.read() == vwhost::ReadResult::kEnded;
      if (!ended) {
        const vwhost::SavePoint point = s.takePoint();
        if (vwhost::Status st = s.restorePoint(point); !st) fail(kUsage, st.error());
      }
      sink.mode = ViewSink::Mode::kPrint;
    }
    sink.limit = o.limit;
    while (!ended && !sink.full()) ended = s.read() == vwhost::ReadResult::kEnded;
  }
  progress.clear();
  out.flush();
  if (!out.error().empty()) fail(kUsage, "standard output: " + out.error());
  return kOk;
}

}  // namespace dbfview

int main(int argc, char **argv) { return dbfview::run(argc, argv); }
