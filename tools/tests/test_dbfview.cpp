// dbfview run as a user runs it: every format on the sample and on tables
// written by other programs, paging against an uninterrupted run, reads by
// position, standard input, refusals with their messages and statuses, a
// reader that goes away, and memory that stays flat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "block_file.h"
#include "dbfbuilder.h"
#include "files.h"
#include "identify.h"
#include "parallel.h"
#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;
using vwtest::DbfBuilder;
using vwtest::readText;
using vwtest::TempFolder;

const std::string kSample = std::string(SAMPLES_DIR) + "/staff.dbf";

RunResult dbfview(const std::vector<std::string> &args, const RunOptions &options = {}) {
  return run(DBFVIEW, args, options);
}

// ---- The sample, in every format ---------------------------------------------

TEST(Dbfview, SampleInEveryFormat) {
  struct Case {
    const char *format;
    const char *expected;
  } cases[] = {
      {"table",
       "NAME                 | CITY                 |    SALARY | HIRED    | ACTIVE  | NOTES\n"
       "---------------------+----------------------+-----------+----------+---------+------------\n"
       "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez           | M\xC3\xA1laga               |  52000.00 | 03/04/19 | TRUE    | (Memo File)\n"
       "Zo\xC3\xAB Bront\xC3\xAB           | Reykjav\xC3\xADk            |  48250.50 | 01/15/20 | YES     | (Memo File)\n"
       "S\xC3\xB8ren Kierkeg\xC3\xA5rd     | K\xC3\xB8" "benhavn            |  61000.00 | 10/01/15 | NO      | (Memo File)\n"
       "Chlo\xC3\xA9 \"Clo\" Martin   | Lyon, Croix-Rousse   |  39999.99 | 06/30/23 | UNKNOWN | (Memo File)\n"
       "Ana Ruiz             | S\xC3\xA3o Paulo            |           |   /  /   | FALSE   | (Memo File)\n"},
      {"csv",
       "NAME,CITY,SALARY,HIRED,ACTIVE,NOTES\r\n"
       "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez,M\xC3\xA1laga,52000.00,03/04/19,TRUE,(Memo File)\r\n"
       "Zo\xC3\xAB Bront\xC3\xAB,Reykjav\xC3\xADk,48250.50,01/15/20,YES,(Memo File)\r\n"
       "S\xC3\xB8ren Kierkeg\xC3\xA5rd,K\xC3\xB8" "benhavn,61000.00,10/01/15,NO,(Memo File)\r\n"
       "\"Chlo\xC3\xA9 \"\"Clo\"\" Martin\",\"Lyon, Croix-Rousse\",39999.99,06/30/23,UNKNOWN,(Memo File)\r\n"
       "Ana Ruiz,S\xC3\xA3o Paulo,,  /  /  ,FALSE,(Memo File)\r\n"},
      {"tsv",
       "NAME\tCITY\tSALARY\tHIRED\tACTIVE\tNOTES\n"
       "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez\tM\xC3\xA1laga\t52000.00\t03/04/19\tTRUE\t(Memo File)\n"
       "Zo\xC3\xAB Bront\xC3\xAB\tReykjav\xC3\xADk\t48250.50\t01/15/20\tYES\t(Memo File)\n"
       "S\xC3\xB8ren Kierkeg\xC3\xA5rd\tK\xC3\xB8" "benhavn\t61000.00\t10/01/15\tNO\t(Memo File)\n"
       "Chlo\xC3\xA9 \"Clo\" Martin\tLyon, Croix-Rousse\t39999.99\t06/30/23\tUNKNOWN\t(Memo File)\n"
       "Ana Ruiz\tS\xC3\xA3o Paulo\t\t  /  /  \tFALSE\t(Memo File)\n"},
      {"jsonl",
       "{\"NAME\":\"Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez\",\"CITY\":\"M\xC3\xA1laga\",\"SALARY\":52000.00,\"HIRED\":\"03/04/19\","
       "\"ACTIVE\":\"TRUE\",\"NOTES\":\"(Memo File)\"}\n"
       "{\"NAME\":\"Zo\xC3\xAB Bront\xC3\xAB\",\"CITY\":\"Reykjav\xC3\xADk\",\"SALARY\":48250.50,\"HIRED\":\"01/15/20\","
       "\"ACTIVE\":\"YES\",\"NOTES\":\"(Memo File)\"}\n"
       "{\"NAME\":\"S\xC3\xB8ren Kierkeg\xC3\xA5rd\",\"CITY\":\"K\xC3\xB8" "benhavn\",\"SALARY\":61000.00,\"HIRED\":\"10/01/15\","
       "\"ACTIVE\":\"NO\",\"NOTES\":\"(Memo File)\"}\n"
       "{\"NAME\":\"Chlo\xC3\xA9 \\\"Clo\\\" Martin\",\"CITY\":\"Lyon, Croix-Rousse\",\"SALARY\":39999.99,"
       "\"HIRED\":\"06/30/23\",\"ACTIVE\":\"UNKNOWN\",\"NOTES\":\"(Memo File)\"}\n"
       "{\"NAME\":\"Ana Ruiz\",\"CITY\":\"S\xC3\xA3o Paulo\",\"SALARY\":null,\"HIRED\":\"  /  /  \",\"ACTIVE\":\"FALSE\","
       "\"NOTES\":\"(Memo File)\"}\n"},
  };
  // The host renders what the filter leaves as placeholders: memo text from
  // staff.dbt, dates as ISO dates, a blank date and an empty memo as nothing,
  // logical values as true and false, "?" and a blank as nothing.
  const Case rendered[] = {
      {"table",
       "NAME                 | CITY                 |    SALARY | HIRED      | ACTIVE | NOTES\n"
       "---------------------+----------------------+-----------+------------+--------+-------------------------------\n"
       "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez           | M\xC3\xA1laga               |  52000.00 | 2019-03-04 | true   | Team lead since 2021.\n"
       "Zo\xC3\xAB Bront\xC3\xAB           | Reykjav\xC3\xADk            |  48250.50 | 2020-01-15 | true   | Speaks four languages.\xE2\x90\x8D\xE2\x90\x8APrefe\xE2\x80\xA6\n"
       "S\xC3\xB8ren Kierkeg\xC3\xA5rd     | K\xC3\xB8" "benhavn            |  61000.00 | 2015-10-01 | false  | \n"
       "Chlo\xC3\xA9 \"Clo\" Martin   | Lyon, Croix-Rousse   |  39999.99 | 2023-06-30 |        | Bonus: \xE2\x82\xAC" "500.\n"
       "Ana Ruiz             | S\xC3\xA3o Paulo            |           |            |        | \n"},
      {"csv",
       "NAME,CITY,SALARY,HIRED,ACTIVE,NOTES\r\n"
       "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez,M\xC3\xA1laga,52000.00,2019-03-04,true,Team lead since 2021.\r\n"
       "Zo\xC3\xAB Bront\xC3\xAB,Reykjav\xC3\xADk,48250.50,2020-01-15,true,\"Speaks four languages.\r\nPrefers e-mail.\"\r\n"
       "S\xC3\xB8ren Kierkeg\xC3\xA5rd,K\xC3\xB8" "benhavn,61000.00,2015-10-01,false,\r\n"
       "\"Chlo\xC3\xA9 \"\"Clo\"\" Martin\",\"Lyon, Croix-Rousse\",39999.99,2023-06-30,,Bonus: \xE2\x82\xAC" "500.\r\n"
       "Ana Ruiz,S\xC3\xA3o Paulo,,,,\r\n"},
      {"jsonl",
       "{\"NAME\":\"Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez\",\"CITY\":\"M\xC3\xA1laga\",\"SALARY\":52000.00,\"HIRED\":\"2019-03-04\","
       "\"ACTIVE\":true,\"NOTES\":\"Team lead since 2021.\"}\n"
       "{\"NAME\":\"Zo\xC3\xAB Bront\xC3\xAB\",\"CITY\":\"Reykjav\xC3\xADk\",\"SALARY\":48250.50,\"HIRED\":\"2020-01-15\","
       "\"ACTIVE\":true,\"NOTES\":\"Speaks four languages.\\r\\nPrefers e-mail.\"}\n"
       "{\"NAME\":\"S\xC3\xB8ren Kierkeg\xC3\xA5rd\",\"CITY\":\"K\xC3\xB8" "benhavn\",\"SALARY\":61000.00,\"HIRED\":\"2015-10-01\","
       "\"ACTIVE\":false,\"NOTES\":null}\n"
       "{\"NAME\":\"Chlo\xC3\xA9 \\\"Clo\\\" Martin\",\"CITY\":\"Lyon, Croix-Rousse\",\"SALARY\":39999.99,"
       "\"HIRED\":\"2023-06-30\",\"ACTIVE\":null,\"NOTES\":\"Bonus: \xE2\x82\xAC" "500.\"}\n"
       "{\"NAME\":\"Ana Ruiz\",\"CITY\":\"S\xC3\xA3o Paulo\",\"SALARY\":null,\"HIRED\":null,\"ACTIVE\":null,"
       "\"NOTES\":null}\n"},
  };
  for (const Case &c : rendered) {
    RunResult r = dbfview({"--format", c.format, kSample});
    EXPECT_EQ(r.status, 0) << c.format << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.format;
    EXPECT_EQ(r.out, c.expected) << c.format;
  }
  // --cells filter: the filter's cells exactly as it gives them.
  for (const Case &c : cases) {
    RunResult r = dbfview({"--format", c.format, "--cells", "filter", kSample});
    EXPECT_EQ(r.status, 0) << c.format << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.format;
    EXPECT_EQ(r.out, c.expected) << c.format;
  }
  // Not a terminal: csv unless asked otherwise.
  EXPECT_EQ(dbfview({kSample}).out, dbfview({"-f", "csv", kSample}).out);
}

TEST(Dbfview, ColumnsAndInfo) {
  RunResult cols = dbfview({"--columns", "-f", "csv", kSample});
  EXPECT_EQ(cols.status, 0) << cols.err;
  EXPECT_EQ(cols.out,
            "name,type,length,decimals,kind\r\nNAME,C,20,0,text\r\nCITY,C,20,0,text\r\nSALARY,N,9,2,decimal\r\n"
            "HIRED,D,8,0,date\r\nACTIVE,L,1,0,logical\r\nNOTES,M,10,0,memo text\r\n");
  // Typed where the format has types; the same facts as --info's.
  EXPECT_EQ(dbfview({"--columns", "-f", "jsonl", "--select", "salary", kSample}).out,
            "{\"name\":\"SALARY\",\"type\":\"N\",\"length\":9,\"decimals\":2,\"kind\":\"decimal\"}\n");

  RunResult info = dbfview({"--info", kSample});
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char *line : {"table:            dBase III with memo (version byte 0x83)",
                           "filter type:      DBase III (type id 1201)", "records:          6 in the header",
                           "header length:    225 bytes", "record length:    69 bytes", "fields:           6",
                           "language driver:  0x03 Windows ANSI (code page 1252)",
                           "text decoded as:  CP1252, language driver 0x03", "staff.dbt (2048 bytes",
                           "filter types:     1201 DBase III, 1202 DBase IV/V", "filter marker:    0x56534442",
                           "  3  SALARY       N           9         2  decimal", "  6  NOTES        M          10         0  memo text"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
}

// ---- Tables written by other programs -------------------------------------

// Live records the filter streams: those whose first field byte lies in
// the file, up to the header's count, whose flag is not "*".
size_t liveRecords(const std::string &path, const vwhost::Identification &id) {
  const std::string bytes = readText(path);
  size_t live = 0;
  for (uint64_t i = 0; i < id.recordCount; ++i) {
    const uint64_t flag = id.headerLength + i * id.recordLength;
    if (flag + 1 >= bytes.size() && !(id.recordLength == 1 && flag < bytes.size())) break;
    live += bytes[flag] != '*';
  }
  return live;
}

// RFC 4180 records and their field counts.
std::vector<size_t> csvRecordWidths(const std::string &csv, bool *wellFormed) {
  std::vector<size_t> widths;
  size_t fields = 1;
  bool quoted = false;
  *wellFormed = true;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == ',') ++fields;
    else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      widths.push_back(fields);
      fields = 1;
      ++i;
    } else if (c == '\r' || c == '\n') *wellFormed = false;  // a bare line end outside quotes
  }
  if (quoted || (fields != 1)) *wellFormed = false;
  return widths;
}

TEST(Dbfview, CorpusTablesInEveryFormat) {
  const fs::path corpus = VS_DBS_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int streamed = 0, refused = 0;
  for (const auto &e : fs::recursive_directory_iterator(corpus)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".dbf" && ext != ".DBF") continue;
    const std::string path = e.path().string();
    auto file = vwhost::FileBlock::open(path);
    ASSERT_TRUE(file) << file.error();
    auto id = vwhost::identify(**file);
    ASSERT_TRUE(id) << id.error();
    if (!id->ok()) {
      RunResult r = dbfview({path});
      EXPECT_EQ(r.status, 1) << path;
      EXPECT_EQ(r.out, "") << path;
      EXPECT_NE(r.err.find(path + ": not a dBase table: " + id->problem), std::string::npos) << r.err;
      RunResult forced = dbfview({"--force", "-f", "jsonl", path});
      EXPECT_EQ(forced.status, 0) << path << ": " << forced.err;
      ++refused;
      continue;
    }
    ++streamed;
    const size_t live = liveRecords(path, *id);
    RunResult jsonl = dbfview({"-f", "jsonl", path});
    ASSERT_EQ(jsonl.status, 0) << path << ": " << jsonl.err;
    for (const std::string &line : lines(jsonl.err)) EXPECT_EQ(line.rfind("dbfview: note: ", 0), 0u) << path << ": " << line;
    const auto rows = lines(jsonl.out);
    EXPECT_EQ(rows.size(), live) << path;
    for (const auto &row : rows) ASSERT_TRUE(row.front() == '{' && row.back() == '}') << path << ": " << row;

    RunResult csv = dbfview({"-f", "csv", path});
    ASSERT_EQ(csv.status, 0) << path;
    bool wellFormed = false;
    const auto widths = csvRecordWidths(csv.out, &wellFormed);
    EXPECT_TRUE(wellFormed) << path;
    ASSERT_EQ(widths.size(), live + 1) << path;
    for (size_t w : widths) EXPECT_EQ(w, widths[0]) << path;

    RunResult tsv = dbfview({"-f", "tsv", path});
    ASSERT_EQ(tsv.status, 0) << path;
    const auto tsvLines = lines(tsv.out);
    ASSERT_EQ(tsvLines.size(), live + 1) << path;
    for (const auto &l : tsvLines)
      EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), std::count(tsvLines[0].begin(), tsvLines[0].end(), '\t')) << path;

    RunResult table = dbfview({"-f", "table", path});
    ASSERT_EQ(table.status, 0) << path;
    EXPECT_EQ(lines(table.out).size(), live + 2) << path;  // header and rule

    RunResult columns = dbfview({"--columns", "-f", "tsv", path});
    EXPECT_EQ(columns.status, 0) << path;
    const size_t columnCount = tsvLines[0].empty() ? 0 : std::count(tsvLines[0].begin(), tsvLines[0].end(), '\t') + 1;
    EXPECT_EQ(lines(columns.out).size(), columnCount + 1) << path;
    RunResult info = dbfview({"--info", path});
    EXPECT_EQ(info.status, 0) << path;
    EXPECT_NE(info.out.find("filter type:"), std::string::npos) << path;
  }
  EXPECT_GT(streamed, 50);
  EXPECT_GT(refused, 1);
}

// ---- Paging, positions ----------------------------------------------------

std::vector<std::string> slice(const std::vector<std::string> &v, size_t from, size_t n) {
  from = std::min(from, v.size());
  return {v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(std::min(v.size(), from + n))};
}

TEST(Dbfview, PagesMatchAnUninterruptedRun) {
  std::vector<std::string> tables = {kSample};
  const fs::path corpus = VS_DBS_CORPUS;
  if (fs::is_directory(corpus))
    for (const char *t : {"dbffile-js/PYACFL.DBF", "ruby-dbf/dbase_83.dbf", "dbffile-js/WSPMST.DBF"})
      tables.push_back((corpus / t).string());
  for (const std::string &t : tables) {
    const auto all = lines(dbfview({"-f", "jsonl", "-p", t}).out);
    ASSERT_FALSE(all.empty()) << t;
    const size_t n = all.size();
    struct Page {
      size_t skip, limit;
    } pages[] = {{0, 1}, {1, 1}, {2, 3}, {n / 2, n}, {n - 1, 5}, {n, 1}, {n + 5, 2}, {0, 0}, {1, n - 2}};
    for (const Page &p : pages) {
      RunResult r = dbfview({"-f", "jsonl", "-p", "--skip", std::to_string(p.skip), "--limit", std::to_string(p.limit), t});
      EXPECT_EQ(r.status, 0) << t << " " << p.skip << "+" << p.limit << ": " << r.err;
      EXPECT_EQ(lines(r.out), slice(all, p.skip, p.limit)) << t << " skip " << p.skip << " limit " << p.limit;
    }
    EXPECT_EQ(lines(dbfview({"-f", "jsonl", "-p", "--skip", "3", t}).out), slice(all, 3, n)) << t;
    // Pages glued together are the whole table.
    std::vector<std::string> glued;
    for (size_t at = 0; at < n; at += 4) {
      auto page = lines(dbfview({"-f", "jsonl", "-p", "-s", std::to_string(at), "-n", "4", t}).out);
      glued.insert(glued.end(), page.begin(), page.end());
      if (at > 200) break;  // enough for a large table
    }
    EXPECT_EQ(glued, slice(all, 0, glued.size())) << t;
  }
}

TEST(Dbfview, ReadsEveryRecordAgainByPosition) {
  std::vector<std::string> tables = {kSample};
  const fs::path corpus = VS_DBS_CORPUS;
  if (fs::is_directory(corpus)) tables.push_back((corpus / "dbffile-js/PYACFL.DBF").string());
  for (const std::string &t : tables) {
    for (const std::string &row : lines(dbfview({"-f", "jsonl", "-p", t}).out)) {
      const std::string key = "{\"_position\":";
      ASSERT_EQ(row.rfind(key, 0), 0u) << row;
      const std::string position = row.substr(key.size(), row.find(',') - key.size());
      RunResult r = dbfview({"-f", "jsonl", "-p", "--at", position, t});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, row + "\n") << t << " at " << position;
    }
  }
  // The deleted record of the sample is shown when asked for, with a note.
  RunResult deleted = dbfview({"-f", "csv", "--at", "364", kSample});
  EXPECT_EQ(deleted.status, 0);
  EXPECT_NE(deleted.out.find("Old Entry"), std::string::npos);
  EXPECT_NE(deleted.err.find("the record at 364 is marked deleted"), std::string::npos) << deleted.err;
}

// ---- Choosing columns and records -------------------------------------------

TEST(Dbfview, SelectsColumnsAndShowsDeletedRecords) {
  struct Case {
    std::vector<std::string> args;
    const char *expected;
  } cases[] = {
      {{"--select", "city,NAME"},
       "CITY,NAME\r\nM\xC3\xA1laga,Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez\r\nReykjav\xC3\xADk,Zo\xC3\xAB Bront\xC3\xAB\r\n"},
      // A column may be named twice; positions stay first.
      {{"-p", "-S", "active,active"}, "_position,ACTIVE,ACTIVE\r\n226,true,true\r\n295,true,true\r\n"},
      // Deleted records in file order, counted by --skip and --limit.
      {{"--deleted", "-S", "name", "--skip", "1", "--limit", "3"},
       "_deleted,NAME\r\nno,Zo\xC3\xAB Bront\xC3\xAB\r\nyes,Old Entry\r\nno,S\xC3\xB8ren Kierkeg\xC3\xA5rd\r\n"},
      {{"-d", "-p", "-S", "salary"}, "_position,_deleted,SALARY\r\n226,no,52000.00\r\n295,no,48250.50\r\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-f", "csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(kSample);
    RunResult r = dbfview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first lines of the output are compared: enough to show order and content.
    const std::string expected = c.expected;
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << c.args[0];
  }
  // Every record of the file, once, with --deleted; the live ones alone without it.
  EXPECT_EQ(lines(dbfview({"-f", "jsonl", "-d", kSample}).out).size(), 6u);
  EXPECT_EQ(lines(dbfview({"-f", "jsonl", kSample}).out).size(), 5u);
  // With --deleted, JSON Lines and the live records agree cell for cell.
  std::vector<std::string> live;
  for (std::string row : lines(dbfview({"-f", "jsonl", "-d", "-p", kSample}).out))
    if (row.find("\"_deleted\":false") != std::string::npos)
      live.push_back(row.replace(row.find(",\"_deleted\":false"), 17, ""));
  EXPECT_EQ(live, lines(dbfview({"-f", "jsonl", "-p", kSample}).out));

  RunResult unknown = dbfview({"--select", "name,wage", kSample});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no column 'wage'; the columns are NAME, CITY, SALARY, HIRED, ACTIVE, NOTES"),
            std::string::npos)
      << unknown.err;
  EXPECT_EQ(dbfview({"--select", "name,", kSample}).status, 2);
  EXPECT_EQ(dbfview({"--at", "226", "--deleted", kSample}).status, 2);
}

// The examples of the README and of --help run as written from the top of
// the source tree.
TEST(Dbfview, DocumentedExamplesRun) {
  std::vector<std::string> commands;
  const std::string readme = readText(std::string(SOURCE_DIR) + "/README.md");
  for (const std::string &line : lines(readme))
    if (line.rfind("build/tools/dbfview ", 0) == 0 || line.find("| build/tools/dbfview ") != std::string::npos)
      commands.push_back(line.substr(0, line.find("  #")));
  bool inExamples = false;
  for (const std::string &line : lines(dbfview({"--help"}).out)) {
    if (line == "Examples:") inExamples = true;
    else if (inExamples && line.rfind("  ", 0) == 0) commands.push_back(line.substr(2));
  }
  ASSERT_GE(commands.size(), 10u);
  const std::string dir = fs::path(DBFVIEW).parent_path().string();
  for (std::string command : commands) {
    // README lines name the default build's dbfview, --help lines the one on PATH: both are this build's.
    for (size_t at; (at = command.find("build/tools/dbfview")) != std::string::npos;)
      command.replace(at, std::string("build/tools/dbfview").size(), "dbfview");
    RunResult r = run("/bin/sh", {"-c", "cd '" + std::string(SOURCE_DIR) + "' && export PATH='" + dir + "':\"$PATH\" && " +
                                           command});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << command;
    for (const std::string &line : lines(r.err)) EXPECT_EQ(line.rfind("dbfview: note: ", 0), 0u) << command << ": " << line;
  }
}

// --info counts the records the stream prints, by the same rule, and a
// table with more fields than the filter shows says so.
TEST(Dbfview, InfoCountsWhatTheStreamPrints) {
  TempFolder scratch;
  auto table = [](std::optional<uint32_t> count, size_t cut) {
    DbfBuilder t;
    t.field("A", 'C', 4).field("B", 'N', 3);
    for (int i = 0; i < 5; ++i) t.record({"r" + std::to_string(i), std::to_string(i)});
    if (count) t.recordCount(*count);
    t.eofMarker(false);
    std::vector<uint8_t> bytes = t.bytes();
    bytes.resize(bytes.size() - cut);
    return bytes;
  };
  struct Case {
    const char *name;
    std::optional<uint32_t> count;
    size_t cut;
    const char *records;  // as --info says it
    size_t rows;
  } cases[] = {
      {"whole.dbf", std::nullopt, 0, "5 in the header\n", 5},
      {"cut.dbf", std::nullopt, 3, "5 in the header\n", 5},  // the last record has 5 of its 8 bytes
      {"flagonly.dbf", std::nullopt, 7, "5 in the header, 4 in the file\n", 4},
      {"fewer.dbf", 3, 0, "3 in the header\n", 3},
      {"more.dbf", 9, 0, "9 in the header, 5 in the file\n", 5},
  };
  for (const Case &c : cases) {
    const std::string path = scratch.write(c.name, table(c.count, c.cut));
    const std::string info = dbfview({"--info", path}).out;
    EXPECT_NE(info.find(std::string("records:          ") + c.records), std::string::npos) << c.name << "\n" << info;
    EXPECT_EQ(lines(dbfview({"-f", "csv", path}).out).size(), 1 + c.rows) << c.name;
  }

  DbfBuilder wide;
  for (int i = 0; i < 450; ++i) wide.field("F" + std::to_string(i), 'C', 1);
  wide.record(std::vector<std::string>(450, "x"));
  RunResult r = dbfview({"-f", "csv", scratch.write("wide.dbf", wide.bytes())});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("has 450 fields; the last 50 are not shown"), std::string::npos) << r.err;
  EXPECT_EQ(lines(r.out)[0].substr(0, 6), "F0,F1,");
}

// Control bytes of a table (a field name holding ESC [2J, a cell holding
// BEL) reach a terminal as visible text in --info, the table format,
// the column list and messages.
TEST(Dbfview, TableBytesReachATerminalAsText) {
  TempFolder scratch;
  DbfBuilder t;
  t.field("\x1b[2J", 'C', 4).field("OK", 'C', 2);
  t.record({"a\x07" "b\x9b", "x"});
  const std::string path = scratch.write("esc.dbf", t.bytes());
  auto raw = [](const std::string &text) {
    for (unsigned char c : text)
      if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
  };
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--info", path}, {"-f", "table", path}, {"-f", "table", "-c", path}, {"-S", "nope", path},
           {"-e", "ISO-8859-1", "-f", "table", path}}) {
    RunResult r = dbfview(args);
    EXPECT_FALSE(raw(r.out)) << args[0] << ": " << r.out;
    EXPECT_FALSE(raw(r.err)) << args[0] << ": " << r.err;
    const std::string shown = "\xE2\x90\x9B[2J";  // ESC as its control picture
    EXPECT_TRUE(r.out.find(shown) != std::string::npos || r.err.find(shown) != std::string::npos) << args[0];
  }
}

// --force on a header that reaches past the end of the file: the columns
// whose descriptors are not in the file are not shown, with a note.
TEST(Dbfview, ForcedHeaderPastTheEndShowsOnlyWhatIsThere) {
  TempFolder scratch;
  DbfBuilder t;
  t.field("NAME", 'C', 4).record({"abcd"}).headerLength(12833);
  std::vector<uint8_t> bytes = t.bytes();
  bytes.resize(74);  // NAME's descriptor, then 10 bytes of the next slot, where the terminator was
  bytes[64] = 'X';
  const std::string path = scratch.write("past.dbf", bytes);
  EXPECT_EQ(dbfview({path}).status, 1);
  RunResult r = dbfview({"--force", "-f", "csv", "-c", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "name,type,length,decimals,kind\r\nNAME,C,4,0,text\r\n");
  EXPECT_NE(r.err.find("columns whose descriptors lie past the end of the file are not shown"), std::string::npos)
      << r.err;
}

// F fields are numbers as N fields are: no padding, JSON numbers.
TEST(Dbfview, FloatFieldsAreNumbers) {
  TempFolder scratch;
  DbfBuilder t;
  t.field("F", 'F', 8, 2).field("N", 'N', 8, 2).record({"1.50", "2.25"}).record({"", "x"});
  const std::string path = scratch.write("f.dbf", t.bytes());
  EXPECT_EQ(dbfview({"-f", "csv", path}).out, "F,N\r\n1.50,2.25\r\n,x\r\n");
  // Text that is no number is null in JSON Lines, with a note that says so.
  RunResult jsonl = dbfview({"-f", "jsonl", path});
  EXPECT_EQ(jsonl.out, "{\"F\":1.50,\"N\":2.25}\n{\"F\":null,\"N\":null}\n");
  EXPECT_EQ(jsonl.err, "dbfview: note: N: 1 cell holds no number and is given as null; the first, in record 2: x\n");
}

// ---- Many jobs ----------------------------------------------------------------

// Several threads print what one prints, byte for byte: in every format, with
// the options that choose records and columns, on tables whose chunks start
// and end at deleted records, whose header counts more or fewer records than
// the file holds, and whose last record is cut short.
TEST(Dbfview, ManyJobsPrintWhatOnePrints) {
  TempFolder scratch;
  // 10-byte records: a chunk is kChunkBytes / 10 of them (19,251), so
  // 100,000 records make six chunks.
  const uint32_t chunk = dbfview::kChunkBytes / 10;
  auto table = [chunk](uint32_t records, std::optional<uint32_t> count, size_t cut) {
    DbfBuilder t;
    t.field("ID", 'N', 6).field("WORD", 'C', 3);
    for (uint32_t i = 0; i < records; ++i) {
      const bool edge = i % chunk == 0 || i % chunk == chunk - 1 || i % chunk == 1;
      const std::vector<std::string> v = {std::to_string(i), i % 7 == 0 ? "" : "w\xE9" };
      if (edge || i % 13 == 0) t.deleted(v);
      else t.record(v);
    }
    if (count) t.recordCount(*count);
    t.eofMarker(false);
    std::vector<uint8_t> bytes = t.bytes();
    bytes.resize(bytes.size() - cut);
    return bytes;
  };
  std::vector<std::string> tables = {
      scratch.write("plain.dbf", table(100000, std::nullopt, 0)),
      scratch.write("fewer.dbf", table(100000, 60001, 0)),      // the header counts fewer
      scratch.write("more.dbf", table(100000, 150000, 0)),      // the header counts more
      scratch.write("cut.dbf", table(100000, std::nullopt, 4)),  // the last record is cut short
  };
  const fs::path corpus = VS_DBS_CORPUS;
  if (fs::is_directory(corpus)) tables.push_back((corpus / "dbffile-js/PYACFL.DBF").string());
  const std::vector<std::vector<std::string>> options = {
      {"-f", "csv"},
      {"-f", "tsv", "-p"},
      {"-f", "jsonl", "--skip", std::to_string(chunk - 4), "--limit", "30000"},
      {"-f", "table", "--deleted", "-p", "--skip", std::to_string(chunk - 1), "--limit", std::to_string(chunk + 1)},
      {"-f", "csv", "-S", "word,id", "--deleted"},
      {"-f", "csv", "--skip", "99999"},
      {"-f", "jsonl", "--limit", "0"},
      {"-f", "csv", "--where", "id > 40000 or word is null", "--skip", "5", "--limit", "30000"},
      {"-f", "csv", "--where", "id >= 19000 and id < 60000", "--deleted", "--skip", "3"},
  };
  for (const std::string &t : tables)
    for (const auto &opts : options) {
      std::vector<std::string> one = opts, many = opts;
      if (t.find("PYACFL") != std::string::npos && opts.size() > 2 && (opts[2] == "-S" || opts[2] == "--where")) continue;
      one.insert(one.end(), {"--jobs", "1", t});
      many.insert(many.end(), {"--jobs", "3", t});
      RunResult a = dbfview(one), b = dbfview(many);
      EXPECT_EQ(a.status, 0) << a.err;
      EXPECT_EQ(b.status, 0) << b.err;
      if (opts.back() != "0" && t.rfind(scratch.path(), 0) == 0) {
        EXPECT_GT(a.out.size(), 0u) << t;
      }
      EXPECT_TRUE(a.out == b.out) << t << " " << opts[1] << " " << opts.size() << ": " << a.out.size() << " vs "
                                  << b.out.size();
    }
  EXPECT_EQ(dbfview({"--jobs", "0", kSample}).status, 2);
  // Every wrong count names the range --jobs takes.
  for (const char *wrong : {"0", "4x", "257", "-1"})
    EXPECT_NE(dbfview({"--jobs", wrong, kSample}).err.find("is not a number from 1 to 256"), std::string::npos) << wrong;
}

// A dBase III table with memo fields and its .dbt: `records` records of an
// ID and `memos` memo fields, each record's memos at block 1, which holds
// `text` bytes, in the records `withMemo` picks (the others' are blank).
std::string memoTable(const TempFolder &dir, const std::string &name, uint32_t records, int memos, size_t text,
                      const std::function<bool(uint32_t)> &withMemo, size_t cut = 0) {
  DbfBuilder t;
  t.version(0x83).field("ID", 'N', 6).field("FILL", 'C', 200);
  for (int m = 0; m < memos; ++m) t.field("M" + std::to_string(m), 'M', 10);
  for (uint32_t i = 1; i <= records; ++i) {
    std::vector<std::string> v = {std::to_string(i), "x"};
    for (int m = 0; m < memos; ++m) v.push_back(withMemo(i) ? "1" : "");
    t.record(v);
  }
  t.eofMarker(cut == 0);
  std::vector<uint8_t> bytes = t.bytes();
  bytes.resize(bytes.size() - cut);
  std::string memo(512, '\0');
  const uint32_t blocks = static_cast<uint32_t>(1 + (text + 2 + 511) / 512);
  std::memcpy(memo.data(), &blocks, 4);
  for (size_t i = 0; i < text; ++i) memo.push_back(static_cast<char>('a' + i % 26));
  memo += "\x1a\x1a";
  memo.resize(size_t{blocks} * 512, '\0');
  dir.write(name + ".dbt", memo);
  return dir.write(name + ".dbf", bytes);
}

// A note said once is said once by any number of jobs, for the first record
// in table order, and a note on a record comes only when that record is
// printed: what each job count says is what one job says.
TEST(Dbfview, ManyJobsSayWhatOneSays) {
  TempFolder scratch;
  // 4,000 records of 217 bytes make several chunks; memo text longer than
  // a cell shows in every 400th record, and the last record is cut short.
  const std::string t =
      memoTable(scratch, "notes", 4000, 1, 70000, [](uint32_t i) { return i % 400 == 7; }, 100);
  const std::vector<std::vector<std::string>> options = {
      {"-f", "csv"},
      {"-f", "jsonl", "--skip", "500"},
      {"-f", "csv", "--limit", "1"},
      {"-f", "csv", "--skip", "10", "--limit", "1000"},
      {"-f", "tsv", "--where", "id > 1000"},
  };
  for (auto opts : options) {
    opts.insert(opts.begin(), {"--memo-limit", "64K"});
    std::vector<std::string> one = opts;
    one.insert(one.end(), {"--jobs", "1", t});
    const RunResult a = dbfview(one);
    ASSERT_EQ(a.status, 0) << a.err;
    for (const char *jobs : {"7", "64"}) {
      std::vector<std::string> many = opts;
      many.insert(many.end(), {"--jobs", jobs, t});
      const RunResult b = dbfview(many);
      EXPECT_EQ(b.status, 0) << b.err;
      EXPECT_TRUE(a.out == b.out) << jobs << " " << opts.back();
      EXPECT_EQ(a.err, b.err) << jobs << " " << opts.back();
    }
  }
  const RunResult all = dbfview({"-f", "csv", "--memo-limit", "64K", "--jobs", "7", t});
  EXPECT_EQ(all.err,
            "dbfview: note: record 4000 (at byte " + std::to_string(fs::file_size(t) - 116) +
                ") is cut short by the end of the file: 116 of its 216 bytes are there; cells past the end show "
                "only the bytes there are\n"
                "dbfview: note: memo text longer than 65536 bytes is cut there, its cell ending in \xE2\x80\xA6 (cut at N "
                "bytes of M) (M0: 10 cells, the first in record 7); --memo-limit BYTES shows more\n");
  // One record printed: nothing said of the cut record at the end.
  EXPECT_EQ(dbfview({"-f", "csv", "--memo-limit", "64K", "--jobs", "7", "--limit", "1", t}).err, "");
}

// Memory with several jobs is bounded by the output held, not by what a
// chunk of records grows into: 300 records of 100 memo fields of 10,000
// bytes print as 300 MB, a chunk's worth of records as nearly 200 MB.
TEST(Dbfview, ManyJobsHoldBoundedOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: peak sizes mean nothing here";
#endif
  TempFolder scratch;
  const std::string t = memoTable(scratch, "wide", 300, 100, 10000, [](uint32_t) { return true; });
  RunOptions counted;
  counted.countOnly = true;
  const RunResult one = dbfview({"-f", "csv", "--jobs", "1", t}, counted);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_GT(one.outBytes, 300'000'000u);
  for (const char *jobs : {"4", "16"}) {
    const RunResult r = dbfview({"-f", "csv", "--jobs", jobs, t}, counted);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.outBytes, one.outBytes);
    // 64 MiB held, and each job's memo room (4 MiB), pieces (1 MiB and a
    // row of 1 MB) and buffers, with the allocator's slack: 16 MiB.
    const long bound = one.maxRssKb + 64 * 1024 + std::stol(jobs) * 16 * 1024;
    EXPECT_LT(r.maxRssKb, bound) << jobs << " jobs, " << one.maxRssKb << " KB with one";
  }
}

// ---- Picking records ---------------------------------------------------------------

// --where on a table whose bytes say what matches: every field kind, blanks,
// an overflowed number, an impossible date, a deleted record.
TEST(Dbfview, WherePicksTheRecordsTheBytesSay) {
  TempFolder scratch;
  DbfBuilder t;
  t.field("NAME", 'C', 12).field("AMOUNT", 'N', 8, 2).field("ID", 'N', 5).field("HIRED", 'D', 8)
      .field("ACTIVE", 'L', 1).field("RATIO", 'F', 10, 3);
  t.record({"Anna", "1200.50", "1", "20200131", "T", "0.125"});          // 1
  t.record({"Bernd  ", "-3.00", "2", "19991231", "F", "-1.5"});          // 2
  t.record({"", "********", "3", "20230230", " ", ""});                  // 3: blanks, overflow, no such day
  t.deleted({"Carla", "12.00", "4", "20200201", "Y", "2"});              // 4: deleted
  t.record({"o'Brien", "0.00", "5", "        ", "?", "1e3"});            // 5
  t.record({"MÜLLER", "1,200.00", "6", "20200131", "n", "abc"});          // 6: garbage numbers
  const std::string file = scratch.write("t.dbf", t.bytes());
  struct Case {
    const char *where;
    const char *ids;  // the IDs printed, in order
    bool deleted = false;
  } cases[] = {
      {"id = 3", "3"},
      {"amount > 0", "1"},                         // overflow and garbage are null
      {"amount is null", "3,6"},
      {"amount >= -3 and amount <= 0", "2,5"},
      {"hired = 2020-01-31", "1,6"},
      {"hired is null", "3,5"},                    // no such day, and blanks
      {"hired < 2000-01-01", "2"},
      {"active = true", "1"},
      {"active = false", "2,6"},
      {"active is null", "3,5"},
      {"not active = true", "2,6"},                // null stays unknown under not
      {"name = 'Bernd'", "2"},                     // as shown: no trailing blanks
      {"name ~ 'müll' or name ~ 'BRIEN'", "5,6"},
      {"name = 'o''Brien'", "5"},
      {"name is null", "3"},
      {"ratio > 0.1", "1,5"},
      {"ratio = 1000", "5"},
      {"ratio is null", "3,6"},
      {"id = 4", ""},
      {"id = 4", "4", true},
      {"id >= 3", "3,4,5,6", true},
      {"(id < 2 or id > 5) and not name is null", "1,6"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-f", "csv", "--lf", "-S", "id", "--where", c.where, file};
    if (c.deleted) args.insert(args.begin(), "--deleted");
    RunResult r = dbfview(args);
    EXPECT_EQ(r.status, 0) << c.where << ": " << r.err;
    std::string ids;
    for (const std::string &line : lines(r.out)) {
      if (line.rfind("ID", 0) == 0 || line.rfind("_deleted", 0) == 0) continue;
      const std::string id = line.substr(line.rfind(',') + 1);  // after _deleted, with --deleted
      ids += (ids.empty() ? "" : ",") + id;
    }
    EXPECT_EQ(ids, c.ids) << c.where;
  }
  // --skip and --limit count matches.
  EXPECT_EQ(dbfview({"-f", "csv", "-S", "id", "--where", "id > 1", "--skip", "1", "--limit", "2", file}).out,
            "ID\r\n3\r\n5\r\n");
  EXPECT_EQ(dbfview({"-f", "csv", "-S", "id", "--lf", "--where", "id > 1", "--deleted", "--skip", "2", "--limit", "1", file}).out,
            "_deleted,ID\nyes,4\n");
}

TEST(Dbfview, WhereProblemsAreUsageErrorsThatPointAtThePlace) {
  struct Case {
    const char *where;
    const char *says;
    const char *caret;  // the line under the condition
  } cases[] = {
      {"salry > 5", "no field 'salry'; the fields are NAME, CITY, SALARY, HIRED, ACTIVE, NOTES", "^"},
      {"hired > 2020-13-45", "HIRED holds dates: '2020-13-45' is no date (YYYY-MM-DD)", "        ^"},
      {"salary = 'x'", "SALARY holds numbers: 'x' is not a number", "         ^"},
      {"city = 'Málaga' and", "a field name was expected, not the end", "                   ^"},
      {"salary > 5 salary", "unexpected 'salary' after a whole condition", "           ^"},
  };
  for (const Case &c : cases) {
    RunResult r = dbfview({"--where", c.where, kSample});
    EXPECT_EQ(r.status, 2) << c.where;
    EXPECT_TRUE(r.out.empty()) << c.where;
    const std::vector<std::string> err = lines(r.err);
    ASSERT_GE(err.size(), 3u) << r.err;
    EXPECT_EQ(err[0], std::string("dbfview: --where: ") + c.says) << c.where;
    EXPECT_EQ(err[1], std::string("  ") + c.where);
    EXPECT_EQ(err[2], std::string("  ") + c.caret) << c.where;
  }
  EXPECT_EQ(dbfview({"--where", "salary > 5", "--columns", kSample}).status, 2);
  EXPECT_EQ(dbfview({"--lf", "-f", "tsv", kSample}).status, 2);
}

// --output: a new or plain file is made under FILE.tmp and renamed; what is
// there and is no plain file (a pipe here, /dev/null alike) is written in
// place, never replaced by a plain file.
TEST(Dbfview, OutputGoesToItsFileAndNeverReplacesAPipe) {
  TempFolder dir;
  const std::string expected = dbfview({"-f", "csv", kSample}).out;
  const std::string file = dir.path("out.csv");
  ASSERT_EQ(dbfview({"-f", "csv", "-o", file, kSample}).status, 0);
  EXPECT_EQ(readText(file), expected);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  ASSERT_EQ(dbfview({"-f", "csv", "-o", file, "--limit", "1", kSample}).status, 0);  // replaced
  EXPECT_EQ(lines(readText(file)).size(), 2u);

  const std::string pipe = dir.path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string got;
  // Held open for writing too, so that the reader's open returns and its
  // read ends once dbfview has closed the pipe, whatever dbfview did.
  const int keep = open(pipe.c_str(), O_RDWR);
  ASSERT_GE(keep, 0);
  // The read end is opened before dbfview runs (keep makes it return at
  // once): a reader that came to it after a quick dbfview and keep were
  // closed would wait for a writer for ever.
  const int fd = open(pipe.c_str(), O_RDONLY);
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
  });
  RunResult r = dbfview({"-f", "csv", "-o", pipe, kSample});
  close(keep);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, expected);
  struct stat st;
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fs::exists(pipe + ".tmp"));
  // A workbook is renamed into place: it refuses what it cannot replace.
  RunResult x = dbfview({"-f", "xlsx", "-o", pipe, kSample});
  if (x.err.find("built without") == std::string::npos) {
    EXPECT_EQ(x.status, 2);
    EXPECT_NE(x.err.find("is not a plain file"), std::string::npos) << x.err;
  }
}

// ---- Input from standard input ---------------------------------------------

TEST(Dbfview, ReadsStandardInput) {
  // A table read from standard input has no folder, so no memo file: its
  // memo fields keep their placeholders, with a note.
  const std::string expected = dbfview({"-f", "jsonl", "--cells", "filter", kSample}).out;
  RunOptions piped;
  piped.input = readText(kSample);
  RunResult fromPipe = dbfview({"-f", "jsonl", "--cells", "filter", "-"}, piped);
  EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(fromPipe.out, expected);
  RunOptions redirected;
  redirected.inputFile = kSample;
  EXPECT_EQ(dbfview({"-f", "jsonl", "--cells", "filter", "-"}, redirected).out, expected);
  EXPECT_EQ(dbfview({"-f", "jsonl", "--cells", "filter", "/dev/stdin"}, piped).out, expected) << "a named pipe";
  RunResult rendered = dbfview({"-f", "jsonl", "-"}, piped);
  EXPECT_NE(rendered.out.find("\"HIRED\":\"2019-03-04\""), std::string::npos) << rendered.out;
  EXPECT_NE(rendered.out.find("\"NOTES\":\"(Memo File)\""), std::string::npos) << rendered.out;
  EXPECT_NE(rendered.err.find("standard input"), std::string::npos) << rendered.err;
  // A pipe that is not a table is refused as one.
  RunOptions text;
  text.input = std::string(100, 'x');
  RunResult bad = dbfview({"-"}, text);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("standard input: not a dBase table: unknown version byte 0x78"), std::string::npos) << bad.err;
  RunOptions empty;
  RunResult none = dbfview({"-"}, empty);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("standard input: not a dBase table: too short"), std::string::npos) << none.err;
}

// ---- Encodings ---------------------------------------------------------------

TEST(Dbfview, ChoosesTheCodePageInOrder) {
  TempFolder s;
  int n = 0;
  auto table = [&](uint8_t ld, const std::string &text, const char *cpg) {
    DbfBuilder t;
    t.languageDriver(ld).field("T", 'C', 8).record({text});
    const std::string name = "t" + std::to_string(n++);
    if (cpg != nullptr) s.write(name + ".CPG", std::vector<uint8_t>(cpg, cpg + std::strlen(cpg)));
    return s.write(name + ".dbf", t.bytes());
  };
  struct Case {
    uint8_t ld;
    std::string bytes;
    const char *cpg;  // a .cpg file beside the table, or none
    std::vector<std::string> options;
    std::string cell;    // UTF-8
    const char *reason;  // as --info gives it
  } cases[] = {
      {0x00, "Qu\xC3\xA9" "bec", nullptr, {}, "Qu\xC3\xA9" "bec", "detected: UTF-8"},
      {0x00, "Lom\xE9", nullptr, {}, "Lom\xC3\xA9", "default"},                   // Latin-1 text, CP1252
      {0x00, "\x82t\xE9", nullptr, {"--encoding", "CP437"}, "\xC3\xA9t\xCE\x98", "--encoding"},
      {0x03, "\x82t\xE9", nullptr, {"--encoding", "CP437"}, "\xC3\xA9t\xCE\x98", "--encoding"},  // beats the header
      {0x03, "\x8A", "UTF-8", {}, "\xEF\xBF\xBD", ".cpg file"},                     // .cpg beats the header
      {0x00, "\xB9", "ANSI 1250", {}, "\xC4\x85", ".cpg file"},                      // ą
      {0x00, "\xB9", "88591", {}, "\xC2\xB9", ".cpg file"},
      {0x03, "a\x81" "b", nullptr, {}, "a\xEF\xBF\xBD" "b", "language driver 0x03"},  // never dropped
      {0xC9, "\xCF\xF0\xE8", nullptr, {}, "\xD0\x9F\xD1\x80\xD0\xB8", "language driver 0xC9"},  // CP1251: При
      {0x26, "\x8F\xE0\xA8", nullptr, {}, "\xD0\x9F\xD1\x80\xD0\xB8", "language driver 0x26"},  // CP866: При
      {0x69, "\x86", nullptr, {"-e", "CP852"}, "\xC4\x87", "--encoding"},
  };
  for (const Case &c : cases) {
    const std::string path = table(c.ld, c.bytes, c.cpg);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", "tsv", path});
    RunResult r = dbfview(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T\n" + c.cell + "\n") << path;
    args = c.options;
    args.insert(args.end(), {"--info", path});
    const std::string info = dbfview(args).out;
    EXPECT_NE(info.find(std::string(", ") + c.reason + "\n"), std::string::npos) << c.reason << "\n" << info;
  }
  EXPECT_EQ(dbfview({"--encoding", "", kSample}).status, 2);
}

// Cells holding separators, quotes, line ends and control bytes survive
// every format.
TEST(Dbfview, EscapesWhatEachFormatNeeds) {
  TempFolder s;
  DbfBuilder t;
  t.field("A", 'C', 8).field("N", 'N', 5).record({"x\ty\r\nz", "007"}).record({"\\ \"q\"\x01", "1.2.3"});
  const std::string path = s.write("esc.dbf", t.bytes());
  EXPECT_EQ(dbfview({"-f", "csv", path}).out, "A,N\r\n\"x\ty\r\nz\",007\r\n\"\\ \"\"q\"\"\x01\",1.2.3\r\n");
  EXPECT_EQ(dbfview({"-f", "tsv", path}).out, "A\tN\nx\\ty\\r\\nz\t007\n\\\\ \"q\"\x01\t1.2.3\n");
  EXPECT_EQ(dbfview({"-f", "jsonl", path}).out,
            "{\"A\":\"x\\ty\\r\\nz\",\"N\":7}\n{\"A\":\"\\\\ \\\"q\\\"\\u0001\",\"N\":null}\n");
  const auto table = lines(dbfview({"-f", "table", path}).out);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[2], "x\xE2\x90\x89y\xE2\x90\x8D\xE2\x90\x8Az   |   007");  // control pictures keep the grid
}

// Most cells are copied as they are in one pass that gives up at the first
// byte needing quoting, escaping or decoding; such cells sit here beside
// plain ones, with a cell as long as a field can be, in every format, and
// the position column is put in front of a row written before it.
TEST(Dbfview, PlainAndEscapedCellsShareARow) {
  TempFolder s;
  const std::string longest(255, 'x');
  DbfBuilder t;
  t.languageDriver(0x03).field("L", 'C', 255).field("Q", 'C', 6).field("E", 'C', 4).field("N", 'N', 4, 1);
  t.record({longest, "a,b\"c", "ab\xE9", "-.5"}).record({"", "x", "\x01", "7"});
  const std::string path = s.write("mixed.dbf", t.bytes());
  const std::string p0 = std::to_string(t.position(0)), p1 = std::to_string(t.position(1));
  EXPECT_EQ(dbfview({"-f", "csv", path}).out,
            "L,Q,E,N\r\n" + longest + ",\"a,b\"\"c\",ab\xC3\xA9,-.5\r\n,x,\x01,7\r\n");
  EXPECT_EQ(dbfview({"-f", "csv", "-p", path}).out,
            "_position,L,Q,E,N\r\n" + p0 + "," + longest + ",\"a,b\"\"c\",ab\xC3\xA9,-.5\r\n" + p1 + ",,x,\x01,7\r\n");
  EXPECT_EQ(dbfview({"-f", "tsv", path}).out,
            "L\tQ\tE\tN\n" + longest + "\ta,b\"c\tab\xC3\xA9\t-.5\n\tx\t\x01\t7\n");
  EXPECT_EQ(dbfview({"-f", "jsonl", "-p", path}).out,
            "{\"_position\":" + p0 + ",\"L\":\"" + longest + "\",\"Q\":\"a,b\\\"c\",\"E\":\"ab\xC3\xA9\",\"N\":-0.5}\n" +
                "{\"_position\":" + p1 + ",\"L\":null,\"Q\":\"x\",\"E\":\"\\u0001\",\"N\":7}\n");
  const auto table = lines(dbfview({"-f", "table", "-p", path}).out);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[2], std::string(9 - p0.size(), ' ') + p0 + " | " + longest + " | a,b\"c  | ab\xC3\xA9  |  -.5");
  EXPECT_EQ(table[3], std::string(9 - p1.size(), ' ') + p1 + " | " + std::string(255, ' ') + " | x      | \xE2\x90\x81    |    7");
}

// A text column whose cells leave the ASCII copy row after row is decoded
// through the code page's table without trying it, and goes back to the
// copy once its text is ASCII again: runs of each, with cells to quote,
// empty ones and a first column that switches, print as cell by cell.
TEST(Dbfview, ColumnsSwitchBetweenCopyAndTableAsTheirTextGoes) {
  TempFolder s;
  struct Cell {
    const char *stored, *utf8;
  };
  const Cell cyrillic{"\x8F\xE0\xA8", "\xD0\x9F\xD1\x80\xD0\xB8"}, ascii{"ab", "ab"}, comma{"\x8F,\"", "\xD0\x9F,\""},
      empty{"", ""}, tab{"\xA8\t", "\xD0\xB8\t"};
  std::vector<Cell> cells;
  for (int k = 0; k < 20; ++k) cells.push_back(cyrillic);
  cells.insert(cells.end(), {comma, empty, tab, ascii});
  for (int k = 0; k < 40; ++k) cells.push_back(ascii);
  for (int k = 0; k < 12; ++k) cells.push_back(k % 5 == 4 ? comma : cyrillic);
  DbfBuilder t;
  t.languageDriver(0x26).field("T", 'C', 6).field("N", 'N', 3).field("U", 'C', 6);
  std::string csv = "T,N,U\r\n", tsv = "T\tN\tU\n", jsonl;
  for (size_t k = 0; k < cells.size(); ++k) {
    const Cell &c = cells[k], &u = cells[cells.size() - 1 - k];
    t.record({c.stored, std::to_string(k % 7), u.stored});
    const auto csvCell = [](const Cell &x) {
      const std::string v = x.utf8;
      if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
      std::string q = "\"";
      for (char ch : v) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      return q + "\"";
    };
    const auto tsvCell = [](const Cell &x) {
      std::string v;
      for (char ch : std::string(x.utf8)) v += ch == '\t' ? std::string("\\t") : std::string(1, ch);
      return v;
    };
    const auto jsonCell = [](const Cell &x) {
      if (*x.utf8 == 0) return std::string("null");
      std::string v = "\"";
      for (char ch : std::string(x.utf8)) v += ch == '"' ? std::string("\\\"") : ch == '\t' ? std::string("\\t") : std::string(1, ch);
      return v + "\"";
    };
    const std::string n = std::to_string(k % 7);
    csv += csvCell(c) + "," + n + "," + csvCell(u) + "\r\n";
    tsv += tsvCell(c) + "\t" + n + "\t" + tsvCell(u) + "\n";
    jsonl += "{\"T\":" + jsonCell(c) + ",\"N\":" + n + ",\"U\":" + jsonCell(u) + "}\n";
  }
  const std::string path = s.write("runs.dbf", t.bytes());
  EXPECT_EQ(dbfview({"-f", "csv", "--jobs", "1", path}).out, csv);
  EXPECT_EQ(dbfview({"-f", "tsv", "--jobs", "1", path}).out, tsv);
  EXPECT_EQ(dbfview({"-f", "jsonl", "--jobs", "1", path}).out, jsonl);
}

// A row held back for its position can outgrow the output buffer.
TEST(Dbfview, PositionsInFrontOfARowLargerThanTheBuffer) {
  TempFolder s;
  DbfBuilder t;
  std::vector<std::string> values;
  for (int i = 0; i < 250; ++i) {
    t.field("F" + std::to_string(i), 'C', 255);
    values.push_back(std::string(255, '\x01'));  // six bytes each in JSON
  }
  t.record(values).record(values);
  const std::string path = s.write("wide.dbf", t.bytes());
  const auto plain = lines(dbfview({"-f", "jsonl", path}).out);
  const auto positioned = lines(dbfview({"-f", "jsonl", "-p", path}).out);
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(positioned.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_GT(plain[i].size(), 256u * 1024);
    EXPECT_EQ(positioned[i], "{\"_position\":" + std::to_string(t.position(i)) + "," + plain[i].substr(1));
  }
}

// ---- Refusals ------------------------------------------------------------------

TEST(Dbfview, RefusesWithAMessageAndTheRightStatus) {
  TempFolder s;
  const std::string text = s.write("notes.txt", std::vector<uint8_t>(200, 'a'));
  const std::string tiny = s.write("tiny.dbf", std::vector<uint8_t>{0x03, 0x7C, 0x01});
  std::vector<uint8_t> badLength = DbfBuilder().field("A", 'C', 4).record({"x"}).recordLength(9).bytes();
  const std::string mismatch = s.write("mismatch.dbf", badLength);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{}, 2, "no FILE given"},
      {{kSample, kSample}, 2, "one FILE at a time"},
      {{"--bogus", kSample}, 2, "unknown option --bogus"},
      {{"-f", "xml", kSample}, 2, "--format: 'xml' is not one of table, csv, tsv, jsonl"},
      {{"--format"}, 2, "needs a value"},
      {{"--skip", "ten", kSample}, 2, "--skip: 'ten' is not a number"},
      {{"--limit", "-1", kSample}, 2, "--limit: '-1' is not a number"},
      {{"--at", "99999999999", kSample}, 2, "--at: '99999999999' is not a number from 0 to 4294967295"},
      {{"--at", "227", kSample}, 2, "--at 227: not a record position of " + kSample + " (records start at 226, every 69 bytes)"},
      {{"--at", "226", "--skip", "1", kSample}, 2, "--skip and --limit do not go with it"},
      {{"--columns", "--info", kSample}, 2, "go one at a time"},
      {{"--encoding", "klingon", kSample}, 2, "unknown encoding \"klingon\""},
      {{"--filter", s.path() + "/none.so", kSample}, 2, s.path() + "/none.so: cannot load the filter"},
      {{"--filter", FAKE_WRONG_MARKER, kSample}, 2, "not the dBase table filter this program expects: its marker"},
      {{s.path() + "/missing.dbf"}, 2, s.path() + "/missing.dbf: No such file or directory"},
      {{s.path()}, 2, s.path() + ": is a directory"},
      {{text}, 1, text + ": not a dBase table: unknown version byte 0x61 (--force reads it anyway)"},
      {{tiny}, 1, tiny + ": not a dBase table: too short for a dBase table: 3 bytes"},
      {{mismatch}, 1, mismatch + ": not a dBase table: record length 9 does not match the fields (1 + 1 field lengths = 5)"},
  };
  for (const Case &c : cases) {
    RunResult r = dbfview(c.args);
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("dbfview: ", 0), 0u) << shown << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << "\n" << r.err;
  }
  // --force reads what identification refused.
  RunResult forced = dbfview({"--force", "-f", "csv", mismatch});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out.rfind("A\r\n", 0), 0u) << forced.out;
  EXPECT_EQ(dbfview({"--force", "-f", "csv", text}).status, 0);
  RunResult help = dbfview({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: dbfview [OPTION]... FILE"), std::string::npos);
}

// ---- Large tables: a reader that leaves, and memory ---------------------------

std::vector<uint8_t> largeTable(uint32_t records) {
  DbfBuilder t;
  t.field("NAME", 'C', 30).field("N", 'N', 10).field("D", 'D', 8).field("L", 'L', 1);
  for (uint32_t i = 0; i < records; ++i)
    t.record({"name number " + std::to_string(i), std::to_string(i), "20240229", i % 2 ? "T" : "F"});
  return t.bytes();
}

TEST(Dbfview, ClosedPipeEndsQuietly) {
  TempFolder s;
  const std::string big = s.write("big.dbf", largeTable(200000));
  for (const char *format : {"csv", "table", "jsonl"}) {
    RunOptions head;
    head.readLimit = 1000;
    RunResult r = dbfview({"-f", format, big}, head);
    EXPECT_EQ(r.status, 0) << format << ": " << r.err;
    EXPECT_EQ(r.err, "") << format;
  }
}

TEST(Dbfview, MemoryDoesNotGrowWithTheTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: peak sizes mean nothing here";
#endif
  TempFolder s;
  const std::string small = s.write("small.dbf", largeTable(10));
  const std::string big = s.write("big.dbf", largeTable(400000));  // about 20 MB
  ASSERT_GT(fs::file_size(big), 19'000'000u);
  for (const char *format : {"csv", "table", "jsonl", "tsv"}) {
    RunOptions counted;
    counted.countOnly = true;
    const long smallKb = dbfview({"-f", format, small}, counted).maxRssKb;
    RunResult r = dbfview({"-f", format, big}, counted);
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(r.outBytes, 15'000'000u);
    EXPECT_LT(r.maxRssKb - smallKb, 2048) << format << ": " << smallKb << " KB for 10 records, " << r.maxRssKb
                                          << " KB for 400000";
  }
  RunOptions piped;
  piped.pipeFile = big;
  piped.countOnly = true;
  const long smallKb = dbfview({"-f", "csv", small}, piped).maxRssKb;
  RunResult fromStdin = dbfview({"-f", "csv", "-"}, piped);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_GT(fromStdin.outBytes, 15'000'000u);
  EXPECT_LT(fromStdin.maxRssKb - smallKb, 2048) << "a stream is held in a window of 2 MiB, not whole";
}

}  // namespace
}  // namespace dbfview::test
