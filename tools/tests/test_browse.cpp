// dbfview --browse driven through a real pseudo-terminal (a tmux pane), as
// a person drives it: the first screen of the sample, End and a jump on a
// table of a million records checked against --format csv, search,
// horizontal scrolling, the record view, resize, the ways out and what
// they leave of the terminal, a table from standard input, and no terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "files.h"
#include "run.h"

namespace dbfview::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vwtest::readText;
using vwtest::TempFolder;

const std::string kSample = std::string(SAMPLES_DIR) + "/staff.dbf";

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

std::string trim(std::string s) {
  s = rtrim(std::move(s));
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The cells of a screen row: the gutter, then each column between bars.
std::vector<std::string> screenCells(const std::string &row) {
  std::vector<std::string> out;
  const std::string bar = "\xE2\x94\x82";
  size_t start = 0;
  for (size_t at; (at = row.find(bar, start)) != std::string::npos; start = at + bar.size())
    out.push_back(trim(row.substr(start, at - start)));
  out.push_back(trim(row.substr(start)));
  return out;
}

std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server of our own with one pane running `command` in a
// terminal of cols x rows; the pane stays after its program ends, so that
// what it left on the screen can be read.
class Pane {
 public:
  Pane(const std::string &command, int cols, int rows) {
    static int serial = 0;
    socket_ = "dbfview-browse-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    config_ = scratch_.path("tmux.conf");
    std::ofstream(config_) << "set -g status off\nset -g remain-on-exit on\nset -g default-terminal screen\n";
    const RunResult r = tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows),
                              "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8", command});
    started_ = r.status == 0;
    EXPECT_TRUE(started_) << r.err;
  }
  ~Pane() { tmux({"kill-server"}); }

  RunResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-L", socket_, "-f", config_});
    return run(TMUX_PROGRAM, args);
  }
  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  std::vector<std::string> rows() const { return lines(screen()); }
  void keys(const std::vector<std::string> &keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  // Typed as it is, not read as key names.
  void type(const std::string &text) const { tmux({"send-keys", "-l", "-t", "t", text}); }
  void resize(int cols, int rows) const {
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }
  std::string query(const std::string &format) const { return trim(lines(tmux({"display", "-p", "-t", "t", format}).out + "\n")[0]); }
  bool dead() const { return query("#{pane_dead}") == "1"; }

  // Waits until the screen satisfies `ok`, at most `limit`; the last screen.
  std::string waitFor(const std::function<bool(const std::string &)> &ok, std::chrono::milliseconds limit = 5000ms) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string s = screen();
    while (!ok(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      s = screen();
    }
    return s;
  }
  std::string waitForText(const std::string &text, std::chrono::milliseconds limit = 5000ms) const {
    return waitFor([&](const std::string &s) { return s.find(text) != std::string::npos; }, limit);
  }
  const TempFolder &scratch() const { return scratch_; }
  bool started() const { return started_; }

 private:
  TempFolder scratch_;
  std::string socket_, config_;
  bool started_ = false;
};

// Waits for `text` on the pane's screen, which it gives back; a failure
// when it does not come.
std::string shows(const Pane &pane, const std::string &text, std::chrono::milliseconds limit = 5000ms) {
  const std::string s = pane.waitForText(text, limit);
  if (s.find(text) == std::string::npos) ADD_FAILURE() << "\"" << text << "\" never showed:\n" << s;
  return s;
}

std::string browseCommand(const std::string &table, const std::vector<std::string> &options = {}) {
  std::string command = "exec " + quoted(DBFVIEW) + " --browse";
  for (const std::string &o : options) command += " " + quoted(o);
  return command + " " + quoted(table);
}

// The status line: the last row with text.
std::string statusOf(const std::string &screen) {
  std::vector<std::string> r = lines(screen);
  while (!r.empty() && trim(r.back()).empty()) r.pop_back();
  return r.empty() ? std::string() : r.back();
}

[[maybe_unused]] long peakRssKb(const std::string &pid) {  // not asked under the sanitizer
  std::ifstream f("/proc/" + pid + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// ---- A table of a million records -------------------------------------------

// ID N(7), NAME C(18), AMOUNT N(10,2), DAY D, OK L; CP1252.  Every record
// whose number leaves 3 divided by 7 is deleted, and so are 600001 to
// 601000 and the last three.  Every 50000th record from the 20th is named
// "Québec n", the others "Item n".
constexpr uint32_t kBigRecords = 1'000'000;
constexpr uint32_t kBigHeader = 32 + 5 * 32 + 1;
constexpr uint32_t kBigRecordLength = 1 + 7 + 18 + 10 + 8 + 1;

bool bigDeleted(uint32_t n) {
  return n % 7 == 3 || (n > 600000 && n <= 601000) || n > kBigRecords - 3;
}

std::string pad(std::string s, size_t width, bool right) {
  if (s.size() > width) s.resize(width);
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

std::string bigName(uint32_t n) { return (n % 50000 == 20 ? "Qu\xE9" "bec " : "Item ") + std::to_string(n); }

// Written once into the build folder and kept between runs.
const std::string &bigTable() {
  static const std::string path = [] {
    const std::string p = std::string(BROWSE_TABLE_DIR) + "/browse-million.dbf";
    const uint64_t size = kBigHeader + uint64_t{kBigRecords} * kBigRecordLength + 1;
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size) return p;
    std::string head(kBigHeader, '\0');
    head[0] = 0x03;
    head[1] = 124, head[2] = 1, head[3] = 1;
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>((kBigRecords >> (8 * i)) & 0xFF);
    head[8] = static_cast<char>(kBigHeader & 0xFF), head[9] = static_cast<char>(kBigHeader >> 8);
    head[10] = static_cast<char>(kBigRecordLength), head[11] = 0;
    head[29] = 0x03;  // CP1252
    struct {
      const char *name;
      char type;
      uint8_t length, decimals;
    } fields[] = {{"ID", 'N', 7, 0}, {"NAME", 'C', 18, 0}, {"AMOUNT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}};
    for (size_t i = 0; i < 5; ++i) {
      char *d = head.data() + 32 + 32 * i;
      std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
      d[11] = fields[i].type;
      d[16] = static_cast<char>(fields[i].length);
      d[17] = static_cast<char>(fields[i].decimals);
    }
    head[kBigHeader - 1] = 0x0D;
    const std::string tmp = p + ".part" + std::to_string(getpid());
    std::ofstream out(tmp, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    std::string chunk;
    for (uint32_t n = 1; n <= kBigRecords; ++n) {
      chunk += bigDeleted(n) ? '*' : ' ';
      chunk += pad(std::to_string(n), 7, true);
      chunk += pad(bigName(n), 18, false);
      char amount[16];
      std::snprintf(amount, sizeof amount, "%u.%02u", n % 100000, n % 100);
      chunk += pad(amount, 10, true);
      char day[16];
      std::snprintf(day, sizeof day, "%04u%02u%02u", 1990 + n % 30, 1 + n % 12, 1 + n % 28);
      chunk += day;
      chunk += "TFYN?"[n % 5];
      if (chunk.size() > (1 << 20) || n == kBigRecords) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
    out.put(0x1A);
    out.close();
    fs::rename(tmp, p);
    return p;
  }();
  return path;
}

// The live record k live records after (or before) live record n.
uint32_t liveStep(uint32_t n, int k) {
  while (k != 0) {
    n += k > 0 ? 1 : -1;
    if (!bigDeleted(n)) k += k > 0 ? -1 : 1;
  }
  return n;
}

uint32_t liveBefore(uint32_t n) {
  uint32_t live = 0;
  for (uint32_t m = 1; m < n; ++m) live += bigDeleted(m) ? 0 : 1;
  return live;
}

// The rows of a screen of the big table (not the header or status line),
// each as its record number and cells, against what --format csv prints
// for the same records: the same records in the same order, the same text.
void expectRowsAgreeWithCsv(const std::string &screen, size_t expectRows) {
  std::vector<std::string> rows = lines(screen);
  ASSERT_GE(rows.size(), expectRows + 2) << screen;
  std::vector<std::vector<std::string>> shown;
  for (size_t i = 1; i <= expectRows; ++i) shown.push_back(screenCells(rows[i]));
  const uint32_t first = static_cast<uint32_t>(std::stoul(shown[0][0]));
  const RunResult csv = run(DBFVIEW, {"--format", "csv", "--skip", std::to_string(liveBefore(first)), "--limit",
                                      std::to_string(expectRows), bigTable()});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> printed = lines(csv.out);
  ASSERT_EQ(printed.size(), expectRows + 1) << csv.out;
  for (size_t i = 0; i < expectRows; ++i) {
    std::string line = printed[i + 1];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();  // an empty last cell (a logical not set)
    ASSERT_EQ(shown[i].size(), cells.size() + 1) << rows[i + 1];
    EXPECT_EQ(shown[i][0], cells[0]) << "gutter and ID of screen row " << i + 1;  // ID is the record number
    for (size_t c = 0; c < cells.size(); ++c) EXPECT_EQ(shown[i][c + 1], cells[c]) << "screen row " << i + 1;
  }
}

// ---- The sample ---------------------------------------------------------------

TEST(Browse, FirstScreenOfTheSample) {
  Pane pane(browseCommand(kSample), 100, 10);
  const std::string s = pane.waitForText("record 1 of 6");
  const std::vector<std::string> want = {
      " \xE2\x94\x82NAME                \xE2\x94\x82" "CITY                \xE2\x94\x82SALARY   \xE2\x94\x82HIRED     \xE2\x94\x82" "ACTIVE\xE2\x94\x82NOTES",
      "1\xE2\x94\x82Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez          \xE2\x94\x82M\xC3\xA1laga              \xE2\x94\x82 52000.00\xE2\x94\x82" "2019-03-04\xE2\x94\x82true  \xE2\x94\x82Team lead since 2021.",
      "2\xE2\x94\x82Zo\xC3\xAB Bront\xC3\xAB          \xE2\x94\x82Reykjav\xC3\xADk           \xE2\x94\x82 48250.50\xE2\x94\x82" "2020-01-15\xE2\x94\x82true  \xE2\x94\x82Speaks four languages.\xE2\x90\x8D\xE2\x90\x8APre\xE2\x80\xA6",
      "4\xE2\x94\x82S\xC3\xB8ren Kierkeg\xC3\xA5rd    \xE2\x94\x82K\xC3\xB8" "benhavn           \xE2\x94\x82 61000.00\xE2\x94\x82" "2015-10-01\xE2\x94\x82" "false \xE2\x94\x82",
      "5\xE2\x94\x82" "Chlo\xC3\xA9 \"Clo\" Martin  \xE2\x94\x82Lyon, Croix-Rousse  \xE2\x94\x82 39999.99\xE2\x94\x82" "2023-06-30\xE2\x94\x82      \xE2\x94\x82" "Bonus: \xE2\x82\xAC" "500.",
      "6\xE2\x94\x82" "Ana Ruiz            \xE2\x94\x82S\xC3\xA3o Paulo           \xE2\x94\x82         \xE2\x94\x82          \xE2\x94\x82      \xE2\x94\x82",
  };
  std::vector<std::string> got = lines(s);
  ASSERT_GE(got.size(), want.size() + 1) << s;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rtrim(got[i]), want[i]) << "row " << i;
  EXPECT_EQ(rtrim(statusOf(s)), std::string(kSample) + "  record 1 of 6  CP1252  columns 1\xE2\x80\x93" "6 of 6");
  pane.keys({"q"});
}


// A table whose bytes would drive the terminal if they reached it raw: an
// escape sequence that clears the screen, a bell, and one in a column name.
TEST(Browse, TableBytesReachTheScreenAsTextOnly) {
  TempFolder files;
  const std::string name = "N\x1b[2J";
  const std::string value = "ab\x1b[2J\x07" "cd";
  std::string t(32 + 32 + 1, '\0');
  t[0] = 0x03;
  t[4] = 1;                       // one record
  t[8] = static_cast<char>(t.size());
  t[10] = 1 + 12;                 // flag and one field of 12
  std::memcpy(&t[32], name.data(), name.size());
  t[32 + 11] = 'C';
  t[32 + 16] = 12;
  t[64] = 0x0D;
  t += ' ' + pad(value, 12, false);
  std::ofstream(files.path("raw.dbf"), std::ios::binary) << t;
  Pane pane(browseCommand(files.path("raw.dbf")), 60, 6);
  const std::string s = pane.waitForText("record 1 of 1");
  const std::vector<std::string> rows = lines(s);
  ASSERT_GE(rows.size(), 2u) << s;
  EXPECT_EQ(screenCells(rows[0])[1], "N\xE2\x90\x9B[2J") << s;           // ESC as its picture
  EXPECT_EQ(screenCells(rows[1])[1], "ab\xE2\x90\x9B[2J\xE2\x90\x87" "cd") << s;  // and BEL
  pane.keys({"Enter"});
  EXPECT_NE(pane.waitForText("lines 1").find("ab\xE2\x90\x9B[2J\xE2\x90\x87" "cd"), std::string::npos);
  pane.keys({"q", "q"});
}

// A table of one C(12) field named NAME, code page 1252, a record for
// each value (its bytes as they stand).
void writeNames(const std::string &path, const std::vector<std::string> &values) {
  std::string t(32 + 32 + 1, '\0');
  t[0] = 0x03;
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>((values.size() >> (8 * i)) & 0xFF);
  t[8] = static_cast<char>(t.size());
  t[10] = 1 + 12;
  t[29] = 0x03;  // CP1252
  std::memcpy(&t[32], "NAME", 4);
  t[32 + 11] = 'C';
  t[32 + 16] = 12;
  t[64] = 0x0D;
  for (const std::string &v : values) t += ' ' + pad(v, 12, false);
  std::ofstream(path, std::ios::binary) << t;
}

// --where: only the live records the condition is true of, under their own
// numbers, with their place among the matches; a condition true of none
// says so, and its text, like every table byte, reaches the screen as text.
TEST(Browse, WhereShowsTheMatchingRecordsOnly) {
  {
    Pane pane(browseCommand(kSample, {"--where", "salary >= 50000 or city ~ 'LYON'"}), 120, 10);
    std::string s = shows(pane, "(match 1 of 3)");
    std::vector<std::string> rows = lines(s);
    ASSERT_GE(rows.size(), 5u) << s;
    EXPECT_EQ(screenCells(rows[1])[0], "1") << s;
    EXPECT_EQ(screenCells(rows[2]), (std::vector<std::string>{"4", "S\xC3\xB8ren Kierkeg\xC3\xA5rd", "K\xC3\xB8" "benhavn",
                                                               "61000.00", "2015-10-01", "false", ""}));
    EXPECT_EQ(screenCells(rows[3])[0], "5") << s;
    EXPECT_TRUE(trim(rows[4]).empty()) << s;
    EXPECT_NE(statusOf(s).find("record 1 (match 1 of 3)  where: salary >= 50000 or city ~ 'LYON'  CP1252  columns "
                               "1\xE2\x80\x93" "6 of 6"),
              std::string::npos)
        << s;
    pane.keys({"G"});
    shows(pane, "record 5 (match 3 of 3)");
    pane.keys({"k"});
    shows(pane, "record 4 (match 2 of 3)");
    pane.keys({"g"});
    shows(pane, "record 1 (match 1 of 3)");
    pane.keys({"2", "g"});  // record 2 does not match: the next one that does
    shows(pane, "record 4 (match 2 of 3)");
    pane.keys({"Enter"});
    s = shows(pane, "lines 1");
    EXPECT_NE(statusOf(s).find("record 4 (match 2 of 3)"), std::string::npos) << s;
    pane.keys({"q", "q"});
  }
  {
    Pane pane(browseCommand(kSample, {"--where", "name = 'Zo\x1b[2J\xE2\x80\xAE'"}), 100, 6);
    std::string s = shows(pane, "none of 6 records match");
    EXPECT_NE(s.find("(no record matches the condition)"), std::string::npos) << s;
    // ESC as its picture, the right-to-left override as an escape.
    EXPECT_NE(statusOf(s).find("where: name = 'Zo\xE2\x90\x9B[2J\\u202E'"), std::string::npos) << s;
    pane.keys({"G", "j", "Home", "3", "g"});  // nothing to move to
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(shows(pane, "none of 6 records match").find("(no record matches the condition)"), std::string::npos);
    EXPECT_FALSE(pane.dead());
    pane.keys({"q"});
  }
}

TEST(Browse, SelectShowsTheColumnsAsked) {
  Pane pane(browseCommand(kSample, {"--select", "city,NAME"}), 100, 10);
  const std::string s = shows(pane, "columns 1\xE2\x80\x93" "2 of 2");
  EXPECT_EQ(rtrim(firstLine(s)), " \xE2\x94\x82" "CITY                \xE2\x94\x82NAME") << s;
  EXPECT_EQ(screenCells(lines(s)[1]), (std::vector<std::string>{"1", "M\xC3\xA1laga", "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez"}));
  pane.keys({"q"});
}

// c: a column by the beginning of its name, any case; Tab completes it, or
// as far as the names it begins share, and names them.
TEST(Browse, JumpToAColumnByName) {
  Pane pane(browseCommand(kSample), 100, 10);
  shows(pane, "columns 1\xE2\x80\x93" "6 of 6");
  pane.type("chi");
  pane.keys({"Tab"});
  shows(pane, "column: HIRED");
  pane.keys({"Enter"});
  std::string s = shows(pane, "columns 4\xE2\x80\x93" "6 of 6");
  EXPECT_EQ(rtrim(firstLine(s)), " \xE2\x94\x82HIRED     \xE2\x94\x82" "ACTIVE\xE2\x94\x82NOTES") << s;
  pane.type("cn");
  pane.keys({"Tab"});
  s = shows(pane, "NAME NOTES");
  EXPECT_EQ(statusOf(s).rfind("column: N ", 0), 0u) << s;
  pane.type("o");
  pane.keys({"Tab", "Enter"});
  shows(pane, "columns 6 of 6");
  pane.type("czz");
  pane.keys({"Enter"});
  s = shows(pane, "no column starts with zz");
  EXPECT_NE(s.find("columns 6 of 6"), std::string::npos) << s;  // where it was
  pane.type("ccity");
  pane.keys({"Enter"});
  shows(pane, "columns 2\xE2\x80\x93" "6 of 6");
  pane.keys({"q"});
}

// / looks in every column or, after Tab, in the first one shown only; it
// finds the cells as shown (dates as YYYY-MM-DD, logicals as words), and
// text folded as ICU folds it, so that "WEISS" finds "Weiß".
TEST(Browse, SearchInOneColumnOrAllFindsTheCellsAsShown) {
  {
    Pane pane(browseCommand(kSample, {"--select", "city,name,hired,active"}), 100, 10);
    shows(pane, "record 1 of 6");
    pane.type("/");
    pane.keys({"Tab"});
    shows(pane, "in CITY only (Tab: all columns)");
    pane.type("ana");
    pane.keys({"Enter"});
    std::string s = shows(pane, "not found in CITY: ana");
    EXPECT_NE(s.find("record 1 of 6"), std::string::npos) << s;
    pane.type("/");
    shows(pane, "in CITY only");  // the choice stays
    pane.keys({"Tab"});
    shows(pane, "in all columns (Tab: CITY only)");
    pane.type("ana");
    pane.keys({"Enter"});
    shows(pane, "record 6 of 6");  // Ana Ruiz
    for (const char *text : {"2015-10", "ALS"}) {
      pane.keys({"g"});
      shows(pane, "record 1 of 6");
      pane.type(std::string("/") + text);
      pane.keys({"Enter"});
      s = shows(pane, "record 4 of 6");
      EXPECT_NE(s.find("record 4 of 6"), std::string::npos) << text;
    }
    pane.keys({"q"});
  }
  TempFolder files;
  writeNames(files.path("names.dbf"), {"Strauss", "Wei\xDF" "e", "Weiss"});
  Pane pane(browseCommand(files.path("names.dbf")), 60, 6);
  shows(pane, "record 1 of 3");
  pane.type("/WEISS");
  pane.keys({"Enter"});
  shows(pane, "record 2 of 3");
  pane.keys({"n"});
  shows(pane, "record 3 of 3");
  pane.keys({"g"});
  shows(pane, "record 1 of 3");
  pane.type("/WEI\xC3\x9F");  // folds to "weiss" too
  pane.keys({"Enter"});
  shows(pane, "record 2 of 3");
  pane.keys({"q"});
}

// A long search text: the prompt shows the end of what is typed, wide
// characters and control pictures counted by their columns, and Backspace
// takes one character off that end.
TEST(Browse, ThePromptShowsTheEndOfALongText) {
  Pane pane(browseCommand(kSample), 40, 6);
  shows(pane, "record 1 of 6");
  std::string typed = "/";
  for (int i = 0; i < 2000; ++i) typed += "xy";
  pane.type(typed + "\xE4\xB8\xAD\xE6\x96\x87" "end");  // two wide characters
  std::string s = shows(pane, "end");
  const std::string line = rtrim(statusOf(s));
  EXPECT_EQ(line.rfind("\xE4\xB8\xAD\xE6\x96\x87" "end"), line.size() - 9) << line;
  EXPECT_EQ(line.rfind("/", 0), 0u) << line;  // the lead stays
  EXPECT_EQ(line.find("/xyxy"), std::string::npos) << line;  // the beginning gave way
  // The lead, 31 columns of "xy" and the 7 of the end: 39, the cursor's column left free.
  EXPECT_EQ(line.size(), 1 + 31 + 9) << line;
  pane.keys({"BSpace", "BSpace", "BSpace", "BSpace"});
  s = pane.waitFor([](const std::string &screen) { return rtrim(statusOf(screen)).ends_with("xy\xE4\xB8\xAD"); });
  EXPECT_TRUE(rtrim(statusOf(s)).ends_with("xy\xE4\xB8\xAD")) << s;
  pane.keys({"Escape"});
  shows(pane, "record 1 of 6");
  pane.keys({"q"});
}

TEST(Browse, ColumnsScrollLeftAndRight) {
  Pane pane(browseCommand(kSample), 50, 10);
  std::string s = pane.waitForText("record 1 of 6");
  EXPECT_NE(s.find("columns 1\xE2\x80\x93" "3 of 6"), std::string::npos) << s;  // NAME, CITY and a cut SALARY
  EXPECT_EQ(screenCells(lines(s)[1]).back(), "52000\xE2\x80\xA6") << s;  // cut by the screen's edge
  pane.keys({"Right", "Right"});
  s = pane.waitForText("columns 3\xE2\x80\x93" "6 of 6");
  EXPECT_EQ(rtrim(firstLine(s)), " \xE2\x94\x82SALARY   \xE2\x94\x82HIRED     \xE2\x94\x82" "ACTIVE\xE2\x94\x82NOTES") << s;
  EXPECT_EQ(screenCells(lines(s)[1]), (std::vector<std::string>{"1", "52000.00", "2019-03-04", "true", "Team lead since 202\xE2\x80\xA6"}));
  pane.keys({"Right", "Right", "Right", "Right", "Right"});  // stops at the last column
  s = pane.waitForText("columns 6 of 6");
  EXPECT_NE(firstLine(s).find("NOTES"), std::string::npos) << s;
  pane.keys({"Left"});
  pane.waitForText("columns 5\xE2\x80\x93" "6 of 6");
  pane.keys({"q"});
}

TEST(Browse, RecordViewAndBack) {
  Pane pane(browseCommand(kSample), 60, 12);
  pane.waitForText("record 1 of 6");
  pane.keys({"j", "Enter"});  // record 2, whose memo text has two lines
  std::string s = pane.waitForText("lines 1");
  const std::vector<std::string> want = {"NAME  : Zo\xC3\xAB Bront\xC3\xAB", "CITY  : Reykjav\xC3\xADk",
                                         "SALARY: 48250.50", "HIRED : 2020-01-15", "ACTIVE: true",
                                         "NOTES : Speaks four languages.", "        Prefers e-mail."};
  std::vector<std::string> got = lines(s);
  ASSERT_GE(got.size(), want.size()) << s;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rtrim(got[i]), want[i]);
  EXPECT_NE(statusOf(s).find("record 2 of 6"), std::string::npos) << s;
  for (const char *back : {"Escape", "q"}) {
    pane.keys({back});
    s = pane.waitForText("CP1252");
    EXPECT_NE(firstLine(s).find("NAME"), std::string::npos) << back << "\n" << s;
    EXPECT_NE(statusOf(s).find("record 2 of 6"), std::string::npos) << s;
    if (std::string(back) == "Escape") {
      pane.keys({"Enter"});
      pane.waitForText("lines 1");
    }
  }
  EXPECT_FALSE(pane.dead());  // q in the record view goes back, it does not quit
  pane.keys({"q"});
}

// Memo text cut at --memo-limit ends in the same mark as in print.
TEST(Browse, RecordViewMarksACutMemo) {
  Pane pane(browseCommand(kSample, {"--memo-limit", "10"}), 60, 12);
  pane.waitForText("record 1 of 6");
  pane.keys({"j", "Enter"});
  const std::string s = pane.waitForText("lines 1");
  EXPECT_NE(s.find("NOTES : Speaks fou\xE2\x80\xA6 (cut at 10 bytes of 39)"), std::string::npos) << s;
  pane.keys({"q", "q"});
}

TEST(Browse, ResizeRedraws) {
  Pane pane(browseCommand(kSample), 100, 12);
  pane.waitForText("columns 1\xE2\x80\x93" "6 of 6");
  pane.resize(40, 5);
  std::string s = pane.waitForText("columns 1\xE2\x80\x93" "2 of 6");
  std::vector<std::string> rows = lines(s);
  ASSERT_EQ(rows.size(), 5u) << s;
  EXPECT_NE(rows[4].find("record 1 of 6"), std::string::npos) << s;  // the status line on the new last row
  EXPECT_EQ(screenCells(rows[3])[0], "4");  // three rows of records fit
  pane.resize(100, 12);
  s = pane.waitForText("columns 1\xE2\x80\x93" "6 of 6");
  EXPECT_NE(s.find("Ana Ruiz"), std::string::npos) << s;
  pane.keys({"q"});
}

TEST(Browse, TableFromStandardInput) {
  Pane pane("sh -c " + quoted("cat " + quoted(kSample) + " | " + quoted(DBFVIEW) + " -b -"), 100, 10);
  const std::string s = pane.waitForText("record 1 of 6");
  EXPECT_NE(s.find("S\xC3\xB8ren Kierkeg\xC3\xA5rd"), std::string::npos) << s;
  EXPECT_NE(statusOf(s).find("standard input  record 1 of 6"), std::string::npos) << s;
  pane.keys({"G"});  // keys come from the terminal, not from the pipe
  pane.waitForText("record 6 of 6");
  pane.keys({"q"});
  pane.waitFor([&](const std::string &) { return pane.dead(); });
  EXPECT_TRUE(pane.dead());
}

// Every way out leaves the terminal as it was: its modes, the normal
// screen, and an exit status that says how it ended.
TEST(Browse, EveryWayOutRestoresTheTerminal) {
  struct Case {
    const char *how;
    std::vector<std::string> keys;  // or
    int signal;
    int status;
  } cases[] = {
      {"q", {"q"}, 0, 0},
      {"Ctrl-C", {"C-c"}, 0, 130},
      {"Ctrl-C in the record view", {"Enter", "C-c"}, 0, 130},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", {}, SIGHUP, 128 + SIGHUP},
      {"a crash (SIGSEGV)", {}, SIGSEGV, 128 + SIGSEGV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    TempFolder files;
    const std::string script = "ulimit -c 0; stty -g > " + quoted(files.path("before")) + "; " + quoted(DBFVIEW) +
                               " -b " + quoted(kSample) + " & echo $! > " + quoted(files.path("pid")) +
                               "; wait $!; echo $? > " + quoted(files.path("status")) + "; stty -g > " +
                               quoted(files.path("after")) + "; echo done; sleep 60";  // a pane that ends at once may lose its last output
    Pane pane("sh -c " + quoted(script), 100, 10);
    pane.waitForText("record 1 of 6");
    if (!c.keys.empty()) {
      pane.keys(c.keys);
    } else {
      const std::string pid = trim(readText(files.path("pid")));
      ASSERT_FALSE(pid.empty());
      kill(std::stoi(pid), c.signal);
    }
    const std::string s = pane.waitForText("done");
    EXPECT_EQ(trim(readText(files.path("status"))), std::to_string(c.status));
    EXPECT_EQ(readText(files.path("after")), readText(files.path("before")));
    EXPECT_EQ(s.find("Kierkeg"), std::string::npos) << "the viewer's screen is still up:\n" << s;
  }
}

// A table that shrinks while shown stops the viewer with what printing
// says of it; the message, its name included, is text only: a name holding
// an escape that would set the terminal's title shows it as pictures.
TEST(Browse, ATableThatShrinksSaysSoInTerminalSafeText) {
  TempFolder files;
  const std::string table = files.path("t\x1b]2;pwned\x07.dbf");
  std::vector<std::string> values;
  // More than the file's reads hold at once, so that the end is read again.
  for (int i = 1; i <= 100000; ++i) values.push_back("row " + std::to_string(i));
  writeNames(table, values);
  const std::string script = quoted(DBFVIEW) + " -b " + quoted(table) + " 2> " + quoted(files.path("err")) +
                             "; echo $? > " + quoted(files.path("status")) + "; echo done; sleep 60";
  Pane pane("sh -c " + quoted(script), 80, 10);
  pane.waitForText("record 1 of 100000");
  fs::resize_file(table, 32 + 32 + 1 + 20 * 13);  // 20 records left
  pane.keys({"G"});
  pane.waitForText("done");
  EXPECT_EQ(trim(readText(files.path("status"))), "2");
  const std::string err = readText(files.path("err"));
  EXPECT_NE(err.find("the file changed while it was read"), std::string::npos) << err;
  EXPECT_NE(err.find("t\xE2\x90\x9B]2;pwned\xE2\x90\x87.dbf"), std::string::npos) << err;
  EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << err;
}

// A table of `records` records of one N(4) ID and `memos` memo fields,
// each record's memos the same `length` bytes of text, block by block, in
// a dBase III memo file beside it.
void writeMemoTable(const std::string &path, uint32_t records, size_t memos, size_t length) {
  const size_t header = 32 + 32 * (memos + 1) + 1, record = 1 + 4 + 10 * memos;
  std::string t(header, '\0');
  t[0] = static_cast<char>(0x83);
  for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<char>((records >> (8 * i)) & 0xFF);
  t[8] = static_cast<char>(header & 0xFF), t[9] = static_cast<char>(header >> 8);
  t[10] = static_cast<char>(record & 0xFF), t[11] = static_cast<char>(record >> 8);
  std::memcpy(&t[32], "ID", 2);
  t[32 + 11] = 'N';
  t[32 + 16] = 4;
  const size_t blocks = (length + 2 + 511) / 512;
  std::string memo(512, '\0');
  for (size_t m = 0; m < memos; ++m) {
    char *d = &t[64 + 32 * m];
    const std::string name = "M" + std::to_string(m + 1);
    std::memcpy(d, name.data(), name.size());
    d[11] = 'M';
    d[16] = 10;
    std::string text;
    while (text.size() < length) text += "memo " + std::to_string(m + 1) + " says more and more. ";
    text.resize(length);
    text += "\x1a\x1a";
    text.resize(blocks * 512, '\0');
    memo += text;
  }
  t[header - 1] = 0x0D;
  const uint32_t next = static_cast<uint32_t>(1 + blocks * memos);
  for (int i = 0; i < 4; ++i) memo[i] = static_cast<char>((next >> (8 * i)) & 0xFF);
  for (uint32_t n = 1; n <= records; ++n) {
    t += ' ' + pad(std::to_string(n), 4, true);
    for (size_t m = 0; m < memos; ++m) t += pad(std::to_string(1 + blocks * m), 10, true);
  }
  t += '\x1a';
  std::ofstream(path, std::ios::binary) << t;
  std::ofstream(path.substr(0, path.size() - 4) + ".dbt", std::ios::binary) << memo;
}

// A screen row holds what it shows of its memos, not their text: 100 rows
// of 30 memos of 60,000 bytes each would be 180 MB.  Rows read the columns
// on the screen, and the record view still shows a memo whole.
TEST(Browse, RowsHoldWhatTheyShowOfLongMemos) {
  TempFolder files;
  writeMemoTable(files.path("memos.dbf"), 150, 30, 60000);
  Pane pane(browseCommand(files.path("memos.dbf")), 200, 102);
  std::string s = pane.waitForText("record 1 of 150");
  EXPECT_NE(lines(s)[1].find("memo 1 says more"), std::string::npos) << s;
  pane.keys({"G"});
  s = pane.waitForText("record 150 of 150");
  EXPECT_NE(s.find("150\xE2\x94\x82memo 1 says"), std::string::npos) << s;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is no measure of ours
  const long rss = peakRssKb(pane.query("#{pane_pid}"));
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 40 * 1024) << "peak resident memory in KiB";
#endif
  // Only the columns on the screen are read: moving along shows the others' own text.
  pane.type("cM30");
  pane.keys({"Enter"});
  s = shows(pane, "150\xE2\x94\x82memo 30 says");
  pane.keys({"Left"});
  s = shows(pane, "150\xE2\x94\x82memo 29 says");
  EXPECT_NE(s.find("\xE2\x94\x82memo 30 says"), std::string::npos) << s;
  pane.keys({"Enter"});
  shows(pane, "lines 1\xE2\x80\x93");
  pane.keys({"G"});  // the record view's last lines: the end of the last memo, whole
  shows(pane, "more. memo 30 says more");
  pane.keys({"q", "q"});
}

// Ctrl-Z stops the viewer as a job with the shell's screen back, and fg
// brings the screen back; the viewer then goes on as before.
TEST(Browse, CtrlZSuspendsAndFgRedraws) {
  TempFolder files;
  Pane pane("env PS1='sh$ ' bash --norc --noprofile -i", 100, 12);
  pane.waitForText("sh$");
  pane.type(quoted(DBFVIEW) + " -b " + quoted(kSample) + "\n");
  pane.waitForText("record 1 of 6");
  pane.keys({"j"});
  pane.waitForText("record 2 of 6");
  pane.keys({"C-z"});
  std::string s = pane.waitForText("Stopped");
  EXPECT_NE(s.find("Stopped"), std::string::npos) << s;
  EXPECT_EQ(s.find("Kierkeg"), std::string::npos) << "the viewer's screen is still up:\n" << s;
  pane.type("fg\n");
  s = pane.waitForText("record 2 of 6");
  EXPECT_NE(s.find("S\xC3\xB8ren Kierkeg\xC3\xA5rd"), std::string::npos) << s;
  pane.keys({"j"});
  pane.waitForText("record 4 of 6");  // keys work again (3 is deleted)
  pane.keys({"q"});
  pane.waitFor([](const std::string &screen) { return screen.find("Kierkeg") == std::string::npos; });
  pane.type("echo status=$?\n");
  s = pane.waitForText("status=0");
  EXPECT_NE(s.find("status=0"), std::string::npos) << s;
}

TEST(Browse, WithoutATerminalIsAUsageError) {
  // setsid: a new session has no controlling terminal.
  const RunResult r = run(SETSID_PROGRAM, {"-w", DBFVIEW, "--browse", kSample});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--browse needs a terminal"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  const RunResult mixed = run(DBFVIEW, {"--browse", "--format", "csv", kSample});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("--browse goes with"), std::string::npos) << mixed.err;
}

// ---- A million records ----------------------------------------------------------

constexpr int kRows = 30;  // 28 rows of records

TEST(BrowseBig, EndAndJumpsAgreeWithCsvAndAnswerAtOnce) {
  Pane pane(browseCommand(bigTable()), 100, kRows);
  auto timed = [&](const std::vector<std::string> &keys, const std::string &text) {
    const auto start = std::chrono::steady_clock::now();
    pane.keys(keys);
    const std::string s = pane.waitForText(text);
    // Through tmux and its polling; the benchmark measures the key itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << text;
    return s;
  };
  std::string s = pane.waitForText("record 1 of 1000000");
  expectRowsAgreeWithCsv(s, kRows - 2);

  s = timed({"End"}, "record 999997 of 1000000");  // the last three are deleted
  EXPECT_EQ(screenCells(lines(s)[kRows - 2])[0], "999997") << s;
  expectRowsAgreeWithCsv(s, kRows - 2);

  s = timed({"5", "0", "0", "0", "0", "0", "g"}, "record 500000 of 1000000");
  EXPECT_EQ(screenCells(lines(s)[1])[0], "500000") << s;
  expectRowsAgreeWithCsv(s, kRows - 2);

  // Into the run of deleted records: the next live one.
  s = timed({"6", "0", "0", "5", "0", "0", "G"}, "record 601001 of 1000000");
  EXPECT_EQ(screenCells(lines(s)[1])[0], "601001") << s;
  s = timed({"k"}, "record 600000 of 1000000");  // and back over the run
  EXPECT_EQ(screenCells(lines(s)[1])[0], "600000") << s;
  expectRowsAgreeWithCsv(s, kRows - 2);

  s = timed({"PageUp"}, "record " + std::to_string(liveStep(600000, -(kRows - 2))) + " of 1000000");
  s = timed({"Home"}, "record 1 of 1000000");
  EXPECT_EQ(screenCells(lines(s)[1])[0], "1") << s;
  s = timed({"9", "9", "9", "9", "9", "9", "9", "9", "g"}, "record 999997 of 1000000");  // past the end: the last
  EXPECT_EQ(screenCells(lines(s)[kRows - 2])[0], "999997") << s;

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is no measure of ours
  const long rss = peakRssKb(pane.query("#{pane_pid}"));
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 16 * 1024) << "peak resident memory in KiB";
#endif
  pane.keys({"q"});
}

TEST(BrowseBig, SearchFindsTextWithoutCaseAndCancels) {
  Pane pane(browseCommand(bigTable()), 100, kRows);
  pane.waitForText("record 1 of 1000000");
  pane.type("/QU\xC3\x89" "BEC");  // "Québec" in capitals
  pane.keys({"Enter"});
  std::string s = pane.waitForText("record 20 of 1000000");
  EXPECT_EQ(screenCells(lines(s)[1 + liveBefore(20)])[2], "Qu\xC3\xA9" "bec 20") << s;  // on the first page
  pane.keys({"n"});
  s = pane.waitForText("record 50020 of 1000000");
  EXPECT_EQ(screenCells(lines(s)[1])[2], "Qu\xC3\xA9" "bec 50020") << s;
  pane.keys({"n"});
  pane.waitForText("record 100020 of 1000000");
  // "/" with nothing repeats the last search, from the current record.
  pane.type("/");
  pane.keys({"Enter"});
  s = pane.waitForText("record 100020 of 1000000");
  pane.type("/item 999990");
  pane.keys({"Enter"});
  s = pane.waitForText("record 999990 of 1000000", 20s);
  EXPECT_NE(s.find("Item 999990"), std::string::npos) << s;

  // A search that finds nothing says so; one cancelled stays where it was.
  pane.keys({"g"});
  pane.waitForText("record 1 of 1000000");
  pane.type("/no such text");
  pane.keys({"Enter"});
  s = pane.waitForText("not found: no such text", 20s);
  EXPECT_NE(s.find("record 1 of 1000000"), std::string::npos) << s;
  pane.type("/still no such text");
  pane.keys({"Enter", "Escape"});
  s = pane.waitForText("search cancelled", 20s);
  EXPECT_NE(s.find("record 1 of 1000000"), std::string::npos) << s;
  pane.keys({"q"});
}

// --where on a million records: the first page, End and a jump find their
// matches as they go and answer at once; each match shows under its own
// record number with its place among them, and / looks among them only.
TEST(BrowseBig, WhereFindsTheMatchesAsItGoes) {
  std::vector<uint32_t> want;  // live records whose name holds "0020"
  for (uint32_t n = 1; n <= kBigRecords; ++n)
    if (!bigDeleted(n) && bigName(n).find("0020") != std::string::npos) want.push_back(n);
  ASSERT_GT(want.size(), 3u * kRows);
  const std::string total = std::to_string(want.size());
  auto gutters = [](const std::string &screen) {
    std::vector<uint32_t> out;
    const std::vector<std::string> rows = lines(screen);
    for (size_t i = 1; i + 1 < rows.size() && i <= kRows - 2; ++i) out.push_back(static_cast<uint32_t>(std::stoul(screenCells(rows[i])[0])));
    return out;
  };
  auto page = [&](size_t first) { return std::vector<uint32_t>(want.begin() + static_cast<std::ptrdiff_t>(first), want.begin() + static_cast<std::ptrdiff_t>(first + kRows - 2)); };
  Pane pane(browseCommand(bigTable(), {"--where", "name ~ '0020'"}), 100, kRows);
  auto timed = [&](const std::vector<std::string> &keys, const std::string &text) {
    const auto start = std::chrono::steady_clock::now();
    pane.keys(keys);
    const std::string s = shows(pane, text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << text;
    return s;
  };
  // The count of matches comes as the scan reaches the end: a million
  // records, slow under the sanitizers on a busy machine.
  std::string s = shows(pane, "record " + std::to_string(want[0]) + " (match 1 of " + total + ")", 60s);
  EXPECT_EQ(gutters(s), page(0)) << s;
  EXPECT_NE(statusOf(s).find("where: name ~ '0020'"), std::string::npos) << s;

  s = timed({"End"}, "record " + std::to_string(want.back()) + " (match " + total + " of " + total + ")");
  EXPECT_EQ(gutters(s), page(want.size() - (kRows - 2))) << s;

  const size_t mid = static_cast<size_t>(std::lower_bound(want.begin(), want.end(), 500000u) - want.begin());
  s = timed({"5", "0", "0", "0", "0", "0", "g"},
            "record " + std::to_string(want[mid]) + " (match " + std::to_string(mid + 1) + " of " + total + ")");
  EXPECT_EQ(gutters(s), page(mid)) << s;
  s = timed({"PageDown"}, "(match " + std::to_string(mid + kRows - 1) + " of " + total + ")");
  EXPECT_EQ(gutters(s), page(mid + kRows - 2)) << s;

  // "item 5" is in many names, but among the matches the next is 500200's.
  pane.keys({"Home"});
  shows(pane, "(match 1 of " + total + ")");
  pane.type("/item 5");
  pane.keys({"Enter"});
  const size_t five = static_cast<size_t>(std::find_if(want.begin(), want.end(), [](uint32_t n) { return bigName(n).rfind("Item 5", 0) == 0; }) - want.begin());
  ASSERT_LT(five, want.size());
  shows(pane, "record " + std::to_string(want[five]) + " (match " + std::to_string(five + 1) + " of " + total + ")");
  pane.keys({"q"});
}

// A scan that finds no match for long gives way to Esc and leaves the view
// as it was; let run, it ends on the last match.
TEST(BrowseBig, EscCancelsAScanForMatches) {
  // The scan to the end takes a fraction of a second: on a busy machine the
  // terminal may hand over the Escape only after it is done, so a run where
  // the scan won the race is tried again, in a new browser.
  for (int attempt = 1;; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    Pane pane(browseCommand(bigTable(), {"--where", "id <= 40"}), 100, kRows);
    shows(pane, "record 1 (match 1 of");
    pane.keys({"End", "Escape"});  // the matches are all near the start
    std::string s = pane.waitFor([](const std::string &screen) {
      return screen.find("cancelled at record") != std::string::npos ||
             screen.find("record 40 (match 34 of 34)") != std::string::npos;
    });
    if (s.find("cancelled at record") == std::string::npos && attempt < 5) continue;
    s = shows(pane, "cancelled at record");
    EXPECT_NE(statusOf(s).find("record 1 (match 1 of"), std::string::npos) << s;
    EXPECT_EQ(screenCells(lines(s)[1])[0], "1") << s;
    pane.keys({"End"});
    // This time the scan reads all million records: as long as the other
    // scans of the big table are given.
    s = shows(pane, "record 40 (match 34 of 34)", 20s);  // six of the forty are deleted
    EXPECT_EQ(screenCells(lines(s)[kRows - 2])[0], "40") << s;
    pane.keys({"q"});
    break;
  }
}

}  // namespace
}  // namespace dbfview::test
