/*
 * Turns the command line into an Options value, or into a Stop that says why the run ends.
 * parseOptions() works in two passes: a getopt_long() loop stores each option and checks its value
 * alone, then a row of tests refuses combinations that make no sense together. The first problem
 * found ends the parse, so one message is given at a time. The number, size and name-list helpers
 * return a Result, whose Stop is handed on or replaced by a message with a narrower range. say()
 * prints a Stop on standard error, while help and version text go to standard output.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "text.h"

#ifndef DBFVIEW_VERSION
// What --version prints when the build defines no version of its own.
#define DBFVIEW_VERSION "0"
#endif

namespace dbfview {

namespace {

// The examples run as written from the top of the source tree after the
// README's build command (a test runs each one).
constexpr char kHelp[] = R"(Usage: dbfview [OPTION]... FILE
Print a dBase table (.dbf) as text, read through the vs_dbs filter.
With FILE -, read standard input: from a pipe, rows are printed as they arrive
(2 MiB held at most; --browse copies it first into TMPDIR, below 4 GiB).

Output:
  -f, --format FORMAT     table, csv, tsv, jsonl, sql, sqlite or xlsx
                          (default: table when the output is a terminal,
                          csv otherwise)
  -o, --output FILE       write to FILE (made under FILE.tmp, then renamed);
                          needed for sqlite and xlsx
  -c, --columns           list the columns: name, type, length, decimals, kind
  -i, --info              print the table's facts and the filter's identification
  -p, --record-positions  add each record's position as a first column, _position
  -b, --browse            show the table full-screen on the terminal (keys: dbfview.1)
  -S, --select NAMES      print only these columns, in this order (a comma-
                          separated list; names match ignoring case)
      --cells MODE        rendered (the default: memo text, dates as
                          YYYY-MM-DD, binary numbers as numbers) or filter
                          (the filter's cells exactly as it gives them)
  -j, --jobs N            convert records on N threads, output unchanged
                          (default: every CPU it may run on for a large
                          table, else 1)

Loads (sql: a script for psql; sqlite, xlsx: a file through --output):
      --table NAME        the table's (and sheet's) name (default: the file's
                          base name, lower-cased; needed for standard input)
      --no-drop           sql: no DROP TABLE IF EXISTS first
      --no-create         sql: no CREATE TABLE: append to an existing table
      --text-columns      sql: character fields as text, not varchar(n)
      --append            sqlite: add the table to the database file (made
                          when there is none) instead of refusing one
      --bom               csv: begin with a UTF-8 byte-order mark
      --lf, --crlf        csv: end lines in LF (for grep and friends) or in
                          CRLF (the default, as RFC 4180 has it)
  One command a load:
    dbfview -f sql t.dbf | psql -v ON_ERROR_STOP=1 -f - mydb
    dbfview -f sqlite -o t.db t.dbf
    dbfview -f xlsx -o t.xlsx t.dbf

Records:
  -s, --skip N            leave out the first N records
  -n, --limit N           print at most N records
  -a, --at POSITION       print the one record at POSITION, as --record-positions
                          shows it
  -d, --deleted           print deleted records too, in file order, with a
                          _deleted column
  -w, --where EXPR        print only the records EXPR is true of (below);
                          --skip and --limit count those

Input:
  -e, --encoding NAME     code page of the table's text (default: a .cpg file
                          beside it, else what the table names, else what its
                          text looks like, else CP1252; iconv -l lists names)
      --memo FILE         the table's memo file (.dbt or .fpt, told by its
                          header), for standard input or a memo of another name
      --memo-limit BYTES  show at most BYTES of a memo's text a cell (K, M, G:
                          KiB, MiB, GiB; default 16M); a longer one ends in
                          … (cut at N bytes of M), and one note says where
      --force             print a file even if it does not look like a dBase table
      --filter PATH       the filter library to load (default: the one built or
                          installed with dbfview)
  -h, --help              show this help
      --version           show the version

Deleted records are left out unless --deleted is given.  Memo fields show
the text of the memo file beside the table; binary memos their size; dates
as YYYY-MM-DD; integer, currency, double and datetime fields as numbers and
YYYY-MM-DDTHH:MM:SS; logical fields as true or false (null for ? or blank).
JSON Lines types every cell: numbers, true/false, strings, and null where a
cell holds no value of its type (a note on standard error counts them).
Bytes that do not decode show as U+FFFD.

--where EXPR: tests joined by and, or, not and parentheses; a test is
  FIELD OP VALUE   OP one of = != < <= > >= and ~ (text contains, any case)
  FIELD is null    FIELD is not null
VALUE by the field's kind: a number (12.5, -3, 1e3), a date 2020-01-31, a
date and time 2020-01-31T13:45:00, true or false, 'text' ('' is a quote).
Names and keywords in any case; "a name" in double quotes.  A cell that is
null or holds no value of its type matches no comparison, only is null.
Text compares as shown (no trailing blanks), = exactly.

Exit status: 0 on success, 1 when FILE is not a dBase table, 2 for a usage
error or a file or filter that cannot be opened, 3 when a read fails or the
file changes while it is read.

Examples:
  dbfview samples/staff.dbf
  dbfview --format csv --skip 2 --limit 2 samples/staff.dbf
  dbfview --record-positions samples/staff.dbf
  dbfview --at 295 samples/staff.dbf
  dbfview --select city,name --deleted samples/staff.dbf
  cat samples/staff.dbf | dbfview --format jsonl -
  dbfview --format sql --limit 2 samples/staff.dbf
  dbfview --where "salary >= 50000 or city ~ 'reyk'" samples/staff.dbf
)";

// Reads a plain decimal number that fits in 32 bits, though it is returned in 64. Leading zeros do
// not mean octal: "010" is ten.
Result<uint64_t> parseNumber(const char *option, const char *text) {
  char *end = nullptr;
  // strtoull() reports overflow through errno and does not clear it on success, so an old value
  // would look like a failure here.
  errno = 0;
  // strtoull() itself would skip leading blanks and take a sign, turning "-1" into a huge number.
  // Asking for a digit first refuses those, and the empty string as well.
  if (text[0] < '0' || text[0] > '9') return usageError(std::string(option) + ": '" + text + "' is not a number");
  const unsigned long long v = std::strtoull(text, &end, 10);
  // *end is the first character not used, so "12x" fails here. 4294967295 passes and 4294967296
  // does not.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
    return usageError(std::string(option) + ": '" + text + "' is not a number from 0 to 4294967295");
  return uint64_t{v};
}

// A count of bytes: digits, then K, M or G (KiB, MiB, GiB) if any; from 1
// to 4G, where 4G means every memo (no file here reaches 4 GiB).
Result<uint32_t> parseBytes(const char *option, const char *text) {
  // Built up front because each of the failures below gives the same message.
  const std::string problem = std::string(option) + ": '" + text + "' is not a size from 1 to 4G (a number, then K, M or G)";
  if (text[0] < '0' || text[0] > '9') return usageError(problem);
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0) return usageError(problem);
  unsigned shift = 0;
  if (*end != '\0') {
    // Setting bit 0x20 folds an ASCII capital to its small letter: 'K' is 0x4B and becomes 0x6B,
    // 'k'.
    const char unit = static_cast<char>(*end | 0x20);
    // 64 marks an unknown unit and is turned away on the next line, before it could be used as a
    // shift, where it would be undefined. A second character after the unit is refused too, so
    // "16KB" fails while "16K" passes.
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 64;
    if (shift == 64 || end[1] != '\0') return usageError(problem);
  }
  const unsigned long long most = 4ull << 30;
  // The limit is shifted down instead of v up, because v << shift could overflow and pass as a
  // small number. For G the limit is 4 << 30 >> 30 = 4, so 4G passes and 5G fails; for M it is
  // 4096.
  if (v == 0 || v > most >> shift) return usageError(problem);
  // 16M gives 16 << 20 = 16777216. 4G is 4294967296, one more than 32 bits hold, and is cut to
  // 4294967295 instead of wrapping to 0.
  return static_cast<uint32_t>(std::min<unsigned long long>(v << shift, UINT32_MAX));
}

// Splits at commas and trims blanks around each name, keeping those inside: "city, first name"
// gives "city" and "first name". Order and duplicates are kept as typed, and no name is checked
// against the table here.
Result<std::vector<std::string>> selectNames(const std::string &list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last character, so that the end of the list closes the last name as a
  // comma would.
  for (size_t i = 0; i <= list.size(); ++i)
    if (i == list.size() || list[i] == ',') {
      std::string name = list.substr(start, i - start);
      while (!name.empty() && name.front() == ' ') name.erase(name.begin());
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // Catches "a,,b", a comma at either end, and an empty or blank list, so a returned list has
      // at least one name.
      if (name.empty()) return usageError("--select: an empty column name in '" + list + "'");
      out.push_back(name);
      start = i + 1;
    }
  return out;
}

}  // namespace

// Each part is printed when it is there, so a Stop without message, further lines or hint prints
// nothing. The texts may quote arguments as typed, which is why they go through terminalSafe().
void say(const Stop &stop) {
  if (!stop.message.empty()) std::fprintf(stderr, "dbfview: %s\n", vwhost::terminalSafe(stop.message).c_str());
  for (const std::string &line : stop.more) std::fprintf(stderr, "  %s\n", vwhost::terminalSafe(line).c_str());
  if (stop.hint) std::fputs("Try 'dbfview --help' for more information.\n", stderr);
}

// Gives either a consistent set of options with the file's name, or a Stop. Beyond checking an
// encoding's name it does not look at the table, so whether a selected column or a file exists is
// found out later.
Result<Options> parseOptions(int argc, char **argv) {
  // Values for options without a short letter start at 256, above any character, so they cannot
  // collide with the letters in the switch below.
  enum { kForce = 256, kFilter, kVersion, kCells, kTable, kNoDrop, kNoCreate, kTextColumns, kAppend, kBom, kCrlf, kLf,
         kMemo, kMemoLimit };
  // A long option with a short form returns that same letter, so both meet in one case. The null
  // third member makes getopt_long() return the value instead of storing it, and the entry of
  // zeros ends the table. A new option needs an entry here, a case in the switch and, for a short
  // form, its letter in the string below.
  static const option longOptions[] = {
      {"format", required_argument, nullptr, 'f'}, {"columns", no_argument, nullptr, 'c'},
      {"info", no_argument, nullptr, 'i'},         {"record-positions", no_argument, nullptr, 'p'},
      {"select", required_argument, nullptr, 'S'}, {"deleted", no_argument, nullptr, 'd'},
      {"jobs", required_argument, nullptr, 'j'},    {"cells", required_argument, nullptr, kCells},    {"browse", no_argument, nullptr, 'b'},
      {"skip", required_argument, nullptr, 's'},   {"limit", required_argument, nullptr, 'n'},
      {"at", required_argument, nullptr, 'a'},     {"encoding", required_argument, nullptr, 'e'},
      {"force", no_argument, nullptr, kForce},     {"filter", required_argument, nullptr, kFilter},
      {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, kVersion},
      {"output", required_argument, nullptr, 'o'}, {"table", required_argument, nullptr, kTable},
      {"no-drop", no_argument, nullptr, kNoDrop},  {"no-create", no_argument, nullptr, kNoCreate},
      {"text-columns", no_argument, nullptr, kTextColumns}, {"append", no_argument, nullptr, kAppend},
      {"bom", no_argument, nullptr, kBom},
      {"where", required_argument, nullptr, 'w'},  {"crlf", no_argument, nullptr, kCrlf},
      {"lf", no_argument, nullptr, kLf},
      {"memo", required_argument, nullptr, kMemo}, {"memo-limit", required_argument, nullptr, kMemoLimit},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  // Keeps getopt_long() from printing messages of its own; the cases for ':' and default word them
  // instead.
  opterr = 0;
  optind = 0;  // from the start, also when run() is called again in one process
  int c;
  // A colon after a letter means it takes a value. The colon at the very start makes a missing
  // value come back as ':' and not as '?', so that it can be told from an unknown option.
  while ((c = getopt_long(argc, argv, ":f:cipbS:dj:s:n:a:e:o:w:h", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'f': {
        // Copied into a string so that == compares the text and not the pointers. An option given
        // twice keeps the later format.
        const std::string f = optarg;
        if (f == "table") o.format = Format::kTable;
        else if (f == "csv") o.format = Format::kCsv;
        else if (f == "tsv") o.format = Format::kTsv;
        else if (f == "jsonl") o.format = Format::kJsonl;
        else if (f == "sql") o.format = Format::kSql;
        else if (f == "sqlite") o.format = Format::kSqlite;
        else if (f == "xlsx") o.format = Format::kXlsx;
        else return usageError("--format: '" + f + "' is not one of table, csv, tsv, jsonl, sql, sqlite, xlsx");
        break;
      }
      case 'c': o.columns = true; break;
      case 'i': o.info = true; break;
      case 'p': o.positions = true; break;
      case 'S': {
        auto names = selectNames(optarg);
        // The Stop already names the option and the list, so it is passed on unchanged.
        if (!names) return names.stop();
        o.select = std::move(*names);
        break;
      }
      case 'd': o.deleted = true; break;
      case 'b': o.browse = true; break;
      case kCells:
        if (std::string(optarg) == "filter") o.filterCells = true;
        else if (std::string(optarg) != "rendered") return usageError(std::string("--cells: '") + optarg + "' is not rendered or filter");
        break;
      case 'j': {
        const auto n = parseNumber("--jobs", optarg);
        // One message covers both a failed parse and a number out of range, so parseNumber()'s own
        // wording, with its larger range, is not shown. !n is tested first, as *n has no value
        // after a failure.
        if (!n || *n < 1 || *n > 256) return usageError(std::string("--jobs: '") + optarg + "' is not a number from 1 to 256");
        o.jobs = static_cast<unsigned>(*n);
        break;
      }
      // These three share one parse. The conditional picks the option's name for the message, then
      // the member to store into, which works as an assignment target because the three have the
      // same type.
      case 's': case 'n': case 'a': {
        const auto n = parseNumber(c == 's' ? "--skip" : c == 'n' ? "--limit" : "--at", optarg);
        if (!n) return n.stop();
        (c == 's' ? o.skip : c == 'n' ? o.limit : o.at) = *n;
        break;
      }
      case 'e': o.encoding = optarg; break;
      case kForce: o.force = true; break;
      case kFilter: o.filter = optarg; break;
      case 'o':
        // An empty value does reach this point, as from --output= or a quoted empty argument;
        // getopt_long() takes it as given.
        if (*optarg == '\0') return usageError("--output: an empty file name");
        o.output = optarg;
        break;
      case kTable:
        if (*optarg == '\0') return usageError("--table: an empty name");
        o.table = optarg;
        break;
      case kNoDrop: o.noDrop = true; break;
      case kNoCreate: o.noCreate = true; break;
      case kTextColumns: o.textColumns = true; break;
      case kAppend: o.append = true; break;
      case kBom: o.bom = true; break;
      case 'w': o.where = optarg; break;
      // Shares one flag with --lf, so the later of the two on the command line wins.
      case kCrlf: o.lf = false; break;
      case kLf: o.lf = true; break;
      case kMemo:
        if (*optarg == '\0') return usageError("--memo: an empty file name");
        o.memo = optarg;
        break;
      case kMemoLimit: {
        const auto n = parseBytes("--memo-limit", optarg);
        if (!n) return n.stop();
        o.memoLimit = *n;
        break;
      }
      // Ends the parse at once: options after it are not read and the combination tests do not
      // run, so --help works without a FILE. A bad option before it is still reported first. The
      // status is success and the message is empty, as the text has been printed already.
      case 'h': std::fputs(kHelp, stdout); return Stop{kOk, "", false};
      case kVersion: std::printf("dbfview %s\n", DBFVIEW_VERSION); return Stop{kOk, "", false};
      // A value can be missing only when the option is the last argument. optind has then moved
      // past it, so the option as typed is the one just before.
      case ':': return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        // For an unknown short option optopt holds its letter, which may stand in a group such as
        // -cX. For an unknown long one it is 0, and the argument just before optind has the text.
        if (optopt != 0) return usageError(std::string("unknown option -") + static_cast<char>(optopt));
        return usageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  // getopt_long() moves arguments that are not options behind the others, so FILE may stand before
  // or after them and what is left starts at optind. A lone "-" counts as such an argument.
  if (optind == argc) return usageError("no FILE given (use - for standard input)");
  if (argc - optind > 1) return usageError(std::string("one FILE at a time; '") + argv[optind + 1] + "' is one too many");
  o.file = argv[optind];
  // Adds up the three as 0 or 1, so any two of them together exceed 1 and are refused.
  if (o.columns + o.info + o.at.has_value() > 1) return usageError("--columns, --info and --at go one at a time");
  // Tests whether the options were given, not their values: --skip 0 beside --at is refused too.
  if (o.at && (o.skip || o.limit)) return usageError("--at reads one record; --skip and --limit do not go with it");
  if (o.at && o.deleted) return usageError("--at reads the record at POSITION, deleted or not; --deleted does not go with it");
  // Two tests serve --browse so that each can explain itself: this one for options that shape
  // printed output, the next for those of the loads.
  if (o.browse && (o.format || o.columns || o.info || o.positions || o.at || o.skip || o.limit || o.deleted || o.jobs))
    return usageError("--browse goes with --select, --where, --encoding, --force and --filter only");
  if (o.browse && (o.output || o.table || o.noDrop || o.noCreate || o.textColumns || o.append || o.bom))
    return usageError("--browse shows the table: the options of the loads do not go with it");
  // Stands in for a missing --format in the tests below, and o.format itself stays unset for the
  // later choice between table and csv. So --bom or --lf without --format passes here, while the
  // options of sql and sqlite need their format named.
  const Format f = o.format.value_or(Format::kCsv);
  // The message takes any file format other than sqlite to be xlsx, so a further one would need
  // its name added here.
  if (fileFormat(f) && !o.output)
    return usageError(std::string("--format ") + (f == Format::kSqlite ? "sqlite" : "xlsx") + " writes a file: name it with --output");
  // These formats write a load, not text, so the two listings have no place in them.
  if ((fileFormat(f) || f == Format::kSql) && (o.columns || o.info))
    return usageError("--columns and --info print text: use a text format with them");
  if ((o.noDrop || o.noCreate || o.textColumns) && f != Format::kSql)
    return usageError("--no-drop, --no-create and --text-columns go with --format sql");
  if (o.append && f != Format::kSqlite) return usageError("--append goes with --format sqlite");
  if (o.bom && f != Format::kCsv) return usageError("--bom goes with --format csv");
  if (o.lf && f != Format::kCsv) return usageError("--lf goes with --format csv (TSV lines end in LF already)");
  // The three modes left out here do not go through the records to pick some: two describe the
  // table and --at names its record by position.
  if (o.where && (o.columns || o.info || o.at)) return usageError("--where picks records: not with --columns, --info or --at");
  if (o.table && f != Format::kSql && !fileFormat(f)) return usageError("--table goes with --format sql, sqlite and xlsx");
  // A named file can lend its base name to the table, but "-" cannot. The text formats need no
  // table name, so they read standard input without one.
  if (!o.table && o.file == "-" && (f == Format::kSql || fileFormat(f)))
    return usageError("standard input has no name to make a table's name from: give it with --table");
  // check() gives an empty string for a usable name, else the problem. Coming last, it is reached
  // only when the rest of the command line holds together.
  if (o.encoding)
    if (std::string problem = vwhost::Decoder::check(*o.encoding); !problem.empty()) return usageError("--encoding: " + problem);
  return o;
}

}  // namespace dbfview
