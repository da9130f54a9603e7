#include "browse.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "record_source.h"

namespace dbfview {

namespace {

using Clock = std::chrono::steady_clock;
using vwhost::Expected;
using vwhost::Status;

constexpr int kCtrlC = 3;
constexpr int kCtrlL = 12;
constexpr int kEscape = 27;
constexpr const char *kEllipsis = "\xE2\x80\xA6";
constexpr const char *kBar = "\xE2\x94\x82";  // between columns

// ---- Signals ----------------------------------------------------------------

// A signal that ends the viewer; the key loop looks at it at least ten
// times a second, restores the terminal and then dies of it.
volatile sig_atomic_t gEndSignal = 0;
void onEndSignal(int sig) { gEndSignal = sig; }

// What a crash needs to leave the terminal usable, prepared while curses
// still runs: only async-signal-safe calls happen in the handler.
int gTerminalFd = -1;
termios gSavedModes;
char gResetBytes[128];
size_t gResetLength = 0;

void onFatalSignal(int sig) {
  if (gTerminalFd >= 0) {
    // A crash has nothing left to do about a terminal that takes no bytes.
    if (gResetLength > 0) (void)!::write(gTerminalFd, gResetBytes, gResetLength);
    tcsetattr(gTerminalFd, TCSAFLUSH, &gSavedModes);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// ---- Text for the screen ----------------------------------------------------

void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Text as the terminal may be given it: control characters (C0, DEL) as
// their Unicode pictures, C1 controls and bytes that are not UTF-8 as
// U+FFFD, so that nothing a table holds can move the cursor or change
// the terminal's state.
std::string visible(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      appendUtf8(out, c == 0x7F ? 0x2421 : 0x2400 + c);
      ++i;
      continue;
    }
    const int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    char32_t cp = extra < 0 ? 0 : c & (0x3F >> extra);
    bool ok = extra > 0;
    size_t j = i + 1;
    for (int k = 0; ok && k < extra; ++k, ++j) {
      if (j >= in.size() || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
    }
    const char32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0)) {
      out += "\xEF\xBF\xBD";
      i = ok ? j : i + 1;
      continue;
    }
    out.append(in.substr(i, j - i));
    i = j;
  }
  return out;
}

// Visible text in exactly `width` terminal columns: cut with an ellipsis
// when wider, padded with spaces (on the left for numbers) when narrower.
std::string fit(std::string_view text, size_t width, bool right = false) {
  std::string shown = visible(text);
  size_t w = vwhost::displayWidth(shown);
  if (w > width) {
    if (width == 0) return {};
    shown.resize(vwhost::prefixForWidth(shown, width - 1, &w));
    shown += kEllipsis;
    ++w;
  }
  const std::string pad(width - w, ' ');
  return right ? pad + shown : shown + pad;
}

std::string decimal(uint64_t v) { return std::to_string(v); }

// ---- Case-insensitive search ------------------------------------------------

// Text folded for matching without case: ASCII by a table, the rest by ICU.
class CaseFolder {
 public:
  CaseFolder() {
    UErrorCode status = U_ZERO_ERROR;
    map_ = ucasemap_open(nullptr, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) map_ = nullptr;
  }
  ~CaseFolder() {
    if (map_ != nullptr) ucasemap_close(map_);
  }
  CaseFolder(const CaseFolder &) = delete;
  CaseFolder &operator=(const CaseFolder &) = delete;

  // Replaces out with the folded text.
  void fold(std::string_view in, std::string &out) {
    bool ascii = true;
    for (unsigned char c : in) ascii &= c < 0x80;
    if (ascii || map_ == nullptr) {
      out.assign(in);
      for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return;
    }
    out.resize(in.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8FoldCase(map_, out.data(), static_cast<int32_t>(out.size()), in.data(),
                                      static_cast<int32_t>(in.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      status = U_ZERO_ERROR;
      n = ucasemap_utf8FoldCase(map_, out.data(), n, in.data(), static_cast<int32_t>(in.size()), &status);
    }
    if (U_FAILURE(status)) n = 0;
    out.resize(static_cast<size_t>(n));
  }

 private:
  UCaseMap *map_ = nullptr;
};

// ---- The terminal -----------------------------------------------------------

// Curses on the terminal's descriptor, from start to restore.  Ending it
// (by the destructor, on every way out) leaves the terminal as it was.
class Terminal {
 public:
  static std::unique_ptr<Terminal> open(int fd, std::string *error) {
    std::unique_ptr<Terminal> t(new Terminal);
    t->fd_ = fd;
    tcgetattr(fd, &gSavedModes);
    gTerminalFd = fd;
    // Installed before curses starts, so that curses keeps its hands off
    // them (it installs its own only where it finds the default).
    for (size_t i = 0; i < std::size(kEndSignals); ++i) {
      struct sigaction sa {};
      sa.sa_handler = onEndSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(kEndSignals[i], &sa, &t->savedEnd_[i]);
    }
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction sa {};
      sa.sa_handler = onFatalSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      sigaction(kFatalSignals[i], &sa, &t->savedFatal_[i]);
    }
    const int inFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    t->in_ = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
    t->out_ = fdopen(fd, "w");
    if (t->in_ == nullptr || t->out_ == nullptr) {
      *error = std::string("cannot use the terminal: ") + std::strerror(errno);
      return nullptr;
    }
    const char *term = std::getenv("TERM");
    t->screen_ = newterm(nullptr, t->out_, t->in_);
    if (t->screen_ == nullptr) {
      *error = std::string("cannot use the terminal of type \"") + (term != nullptr ? term : "") +
               "\" (is TERM set?)";
      return nullptr;
    }
    set_term(t->screen_);
    raw();  // Ctrl-C is a key: it cancels a search and quits the viewer
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    timeout(100);  // so that an ending signal is seen within 0.1 s
    t->prepareReset();
    return t;
  }

  ~Terminal() {
    if (screen_ != nullptr) {
      endwin();
      delscreen(screen_);
    }
    if (out_ != nullptr) std::fclose(out_);
    else if (fd_ >= 0) ::close(fd_);
    if (in_ != nullptr) std::fclose(in_);
    if (fd_ >= 0) tcsetattr(fd_, TCSAFLUSH, &gSavedModes);
    gTerminalFd = -1;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &savedFatal_[i], nullptr);
    for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &savedEnd_[i], nullptr);
  }

 private:
  Terminal() = default;
  // The bytes that leave the full-screen mode, for a crash.
  void prepareReset() {
    gResetLength = 0;
    for (const char *cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
      const char *s = tigetstr(const_cast<char *>(cap));
      if (s == nullptr || s == reinterpret_cast<const char *>(-1)) continue;
      const size_t n = std::strlen(s);
      if (gResetLength + n > sizeof gResetBytes) break;
      std::memcpy(gResetBytes + gResetLength, s, n);
      gResetLength += n;
    }
  }

  int fd_ = -1;
  FILE *in_ = nullptr, *out_ = nullptr;
  SCREEN *screen_ = nullptr;
  struct sigaction savedEnd_[std::size(kEndSignals)] {};
  struct sigaction savedFatal_[std::size(kFatalSignals)] {};
};

// The terminal speaks UTF-8 to us whatever the locale says: the printing
// path writes UTF-8 too.
void chooseUtf8Locale() {
  std::setlocale(LC_ALL, "");
  const char *codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
  for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
    if (std::setlocale(LC_CTYPE, name) != nullptr) return;
}

// A key: a character, or a curses key code.
struct Key {
  enum Kind { kNone, kChar, kCode } kind = kNone;
  wint_t value = 0;
  bool is(wint_t c) const { return kind == kChar && value == c; }
  bool code(wint_t c) const { return kind == kCode && value == c; }
};

Key readKey() {
  wint_t w = 0;
  const int rc = get_wch(&w);
  if (rc == ERR) return {};
  return {rc == KEY_CODE_YES ? Key::kCode : Key::kChar, w};
}

bool isEnter(const Key &k) { return k.is('\r') || k.is('\n') || k.code(KEY_ENTER); }
bool isBackspace(const Key &k) { return k.code(KEY_BACKSPACE) || k.is(127) || k.is(8); }

// ---- The viewer -------------------------------------------------------------

struct Row {
  uint32_t number = 0;
  std::vector<std::string> cells;
};

enum class Outcome { kGoOn, kQuit, kInterrupted, kFailed };

class Browser {
 public:
  Browser(RecordSource &source, std::string name, std::string encoding)
      : source_(source), name_(std::move(name)), encoding_(std::move(encoding)) {
    for (const SourceColumn &c : source_.columns()) widths_.push_back(std::max(c.width, vwhost::displayWidth(visible(c.name))));
    gutter_ = std::max<size_t>(1, decimal(source_.recordCount()).size());
  }

  int run();
  const std::string &failure() const { return failure_; }

 private:
  size_t pageRows() const { return static_cast<size_t>(std::max(1, LINES - 2)); }
  // Steps k live records from n (live) forward or back, stopping at the
  // last one there is.
  Expected<uint32_t> step(uint32_t n, size_t k, bool forward);
  Status fill();
  Status layout();
  void draw();
  void drawStatus(const std::string &left, const std::string &right);
  std::string statusRest() const;

  Outcome handle(const Key &key);
  Outcome fail(const std::string &message) {
    failure_ = message;
    return Outcome::kFailed;
  }
  Outcome jump(uint32_t n);
  // The cursor (and with `withTop` the page's top) k live records on.
  Outcome moveBy(size_t k, bool forward, bool withTop);
  Outcome search(const std::string &text, uint32_t from);
  std::optional<std::string> prompt(const std::string &lead);
  Outcome recordView();
  bool interrupted() const { return gEndSignal != 0; }

  RecordSource &source_;
  std::string name_, encoding_;
  std::vector<size_t> widths_;  // each column's width on screen
  size_t gutter_;
  uint32_t top_ = 0, cursor_ = 0;  // live record numbers; 0 when the table shows none
  size_t firstColumn_ = 0, lastColumn_ = 0;
  std::vector<Row> rows_;
  std::string count_;    // digits typed before g or G
  std::string message_;  // shown once on the status line
  std::string lastSearch_;
  std::string failure_;
  CaseFolder caseFolder_;
};

Expected<uint32_t> Browser::step(uint32_t n, size_t k, bool forward) {
  for (; k > 0 && n != 0; --k) {
    Expected<uint32_t> m = forward ? (n < source_.recordCount() ? source_.nextLive(n + 1) : Expected<uint32_t>(0u))
                                   : (n > 1 ? source_.previousLive(n - 1) : Expected<uint32_t>(0u));
    if (!m) return m;
    if (*m == 0) break;
    n = *m;
  }
  return n;
}

// The rows of the page from top_, as many as the screen holds.
Status Browser::fill() {
  rows_.clear();
  const size_t want = pageRows();
  uint32_t n = top_;
  while (n != 0 && rows_.size() < want) {
    Row row;
    row.number = n;
    if (Status st = source_.read(n, row.cells); !st) return st;
    rows_.push_back(std::move(row));
    if (n >= source_.recordCount()) break;
    Expected<uint32_t> next = source_.nextLive(n + 1);
    if (!next) return vwhost::Error{next.error()};
    n = *next;
  }
  return {};
}

// Puts the page where the cursor can be seen, full down to the last
// record, and reads its rows.
Status Browser::layout() {
  if (cursor_ == 0) {
    auto first = source_.nextLive(1);
    if (!first) return vwhost::Error{first.error()};
    cursor_ = top_ = *first;
  }
  if (top_ == 0 || top_ > cursor_) top_ = cursor_;
  for (int pass = 0; pass < 3; ++pass) {
    if (Status st = fill(); !st) return st;
    if (rows_.empty()) return {};
    const size_t want = pageRows();
    if (cursor_ > rows_.back().number) {
      auto t = step(cursor_, want - 1, false);
      if (!t) return vwhost::Error{t.error()};
      top_ = *t;
      continue;
    }
    if (rows_.size() < want && rows_.front().number == top_) {
      // The end of the table is on the page: fill it from above.
      auto t = step(rows_.back().number, want - 1, false);
      if (!t) return vwhost::Error{t.error()};
      if (*t != top_) {
        top_ = *t;
        continue;
      }
    }
    return {};
  }
  return {};
}

// The status line: the table's name, then what the rest says; a name too
// long for the room loses its beginning first (its end names the file).
void Browser::drawStatus(const std::string &rest, const std::string &right) {
  const auto width = static_cast<size_t>(std::max(0, COLS));
  const size_t rw = std::min(vwhost::displayWidth(right), width / 2);
  const size_t room = width - rw - (rw > 0 ? 1 : 0);
  std::string name = visible(name_);
  const size_t restWidth = vwhost::displayWidth(rest) + 2;
  if (vwhost::displayWidth(name) + restWidth > room) {
    const size_t keep = room > restWidth + 1 ? room - restWidth - 1 : 0;
    size_t w = vwhost::displayWidth(name);
    size_t cut = 0;
    while (cut < name.size() && w > keep) {
      size_t next = cut + 1;
      while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) ++next;
      w -= vwhost::displayWidth(std::string_view(name).substr(cut, next - cut));
      cut = next;
    }
    name = keep > 0 ? kEllipsis + name.substr(cut) : std::string();
  }
  std::string line = fit(name.empty() ? rest : name + "  " + rest, room);
  if (rw > 0) line += " " + fit(right, rw);
  attrset(A_REVERSE);
  mvaddstr(LINES - 1, 0, line.c_str());
  attrset(A_NORMAL);
}

std::string Browser::statusRest() const {
  const size_t total = source_.columns().size();
  std::string s;
  if (cursor_ == 0) s += "no records shown of " + decimal(source_.recordCount());
  else s += "record " + decimal(cursor_) + " of " + decimal(source_.recordCount());
  s += "  " + visible(encoding_);
  if (total > 0) {
    s += "  columns " + decimal(firstColumn_ + 1);
    if (lastColumn_ > firstColumn_) s += "\xE2\x80\x93" + decimal(lastColumn_ + 1);
    s += " of " + decimal(total);
  }
  return s;
}

void Browser::draw() {
  erase();
  const int width = COLS;
  const auto &columns = source_.columns();
  // The columns that fit from firstColumn_ on, the last one perhaps cut.
  struct Place {
    size_t column;
    int x;
    size_t width;
  };
  std::vector<Place> places;
  int x = static_cast<int>(gutter_) + 1;
  for (size_t c = firstColumn_; c < columns.size() && x < width; ++c) {
    const size_t room = static_cast<size_t>(width - x);
    places.push_back({c, x, std::min(widths_[c], room)});
    x += static_cast<int>(widths_[c]) + 1;
  }
  lastColumn_ = places.empty() ? firstColumn_ : places.back().column;

  attrset(A_BOLD | A_UNDERLINE);
  mvaddstr(0, 0, std::string(std::min<size_t>(gutter_, static_cast<size_t>(width)), ' ').c_str());
  for (const Place &p : places) {
    mvaddstr(0, p.x - 1, kBar);
    mvaddstr(0, p.x, fit(columns[p.column].name, p.width).c_str());
  }
  attrset(A_NORMAL);

  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row &row = rows_[r];
    const int y = static_cast<int>(r) + 1;
    const bool current = row.number == cursor_;
    attrset(current ? A_REVERSE : A_DIM);
    mvaddstr(y, 0, fit(decimal(row.number), gutter_, true).c_str());
    attrset(current ? A_REVERSE : A_NORMAL);
    if (current) mvaddstr(y, 0 + static_cast<int>(gutter_), std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(gutter_))), ' ').c_str());
    for (const Place &p : places) {
      mvaddstr(y, p.x - 1, kBar);
      mvaddstr(y, p.x, fit(row.cells[p.column], p.width, columns[p.column].numeric && p.width == widths_[p.column]).c_str());
    }
    attrset(A_NORMAL);
  }
  if (rows_.empty()) mvaddstr(1, 0, fit("(no live records)", static_cast<size_t>(width)).c_str());

  std::string right = message_;
  if (!count_.empty()) right = count_;
  drawStatus(statusRest(), right);
  message_.clear();
  refresh();
}

std::optional<std::string> Browser::prompt(const std::string &lead) {
  std::string text;
  for (;;) {
    const auto width = static_cast<size_t>(std::max(1, COLS));
    // The end of what is typed stays in view.
    std::string shown = visible(text);
    const size_t leadWidth = vwhost::displayWidth(lead);
    while (!shown.empty() && leadWidth + vwhost::displayWidth(shown) >= width) {
      size_t cut = 1;
      while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) ++cut;
      shown.erase(0, cut);
    }
    const std::string line = lead + shown;
    attrset(A_NORMAL);
    move(LINES - 1, 0);
    clrtoeol();
    mvaddstr(LINES - 1, 0, line.c_str());
    curs_set(1);
    refresh();
    const Key k = readKey();
    if (interrupted()) break;
    if (k.kind == Key::kNone) continue;
    if (k.code(KEY_RESIZE)) {
      (void)layout();  // a table that fails shows at the next layout, after the prompt
      draw();
      continue;
    }
    if (isEnter(k)) {
      curs_set(0);
      return text;
    }
    if (k.is(kEscape) || k.is(kCtrlC)) break;
    if (isBackspace(k)) {
      // Drop the last code point.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
      if (!text.empty()) text.pop_back();
      continue;
    }
    if (k.kind == Key::kChar && k.value >= 0x20 && k.value != 0x7F && k.value <= 0x10FFFF) appendUtf8(text, k.value);
  }
  curs_set(0);
  return std::nullopt;
}

Outcome Browser::moveBy(size_t k, bool forward, bool withTop) {
  auto c = step(cursor_, k, forward);
  if (!c) return fail(c.error());
  if (withTop) {
    auto t = step(top_, k, forward);
    if (!t) return fail(t.error());
    top_ = *t;
  }
  cursor_ = *c;
  return Outcome::kGoOn;
}

Outcome Browser::jump(uint32_t n) {
  n = std::max<uint32_t>(1, std::min(n, source_.recordCount()));
  auto live = source_.nextLive(n);
  if (!live) return fail(live.error());
  if (*live == 0) {
    live = source_.previousLive(n);
    if (!live) return fail(live.error());
  }
  if (*live == 0) return Outcome::kGoOn;
  cursor_ = top_ = *live;
  return Outcome::kGoOn;
}

Outcome Browser::search(const std::string &text, uint32_t from) {
  std::string needle, folded;
  caseFolder_.fold(text, needle);
  if (needle.empty() || from == 0 || from > source_.recordCount()) {
    message_ = "not found: " + text;
    return Outcome::kGoOn;
  }
  std::vector<std::string> cells;
  auto lastKeys = Clock::now(), lastShown = lastKeys;
  uint32_t n = from;
  for (uint64_t done = 0;; ++done) {
    auto live = source_.nextLive(n);
    if (!live) return fail(live.error());
    if (*live == 0) break;
    n = *live;
    if (Status st = source_.read(n, cells); !st) return fail(st.error());
    for (const std::string &cell : cells) {
      caseFolder_.fold(cell, folded);
      if (folded.find(needle) != std::string::npos) {
        const bool onPage = !rows_.empty() && n >= rows_.front().number && n <= rows_.back().number;
        cursor_ = n;
        if (!onPage) top_ = n;
        return Outcome::kGoOn;
      }
    }
    // Keys are looked at every 20 ms, progress shown every 100 ms.
    if ((done & 255) == 255 && Clock::now() - lastKeys > std::chrono::milliseconds(20)) {
      lastKeys = Clock::now();
      if (lastKeys - lastShown > std::chrono::milliseconds(100)) {
        lastShown = lastKeys;
        const uint64_t pct = uint64_t{n} * 100 / std::max<uint32_t>(1, source_.recordCount());
        drawStatus("searching for \"" + visible(text) + "\": record " + decimal(n) + " of " +
                       decimal(source_.recordCount()) + " (" + decimal(pct) + "%)",
                   "Esc cancels");
        refresh();
      }
      nodelay(stdscr, TRUE);
      bool cancel = false;
      for (Key k = readKey(); k.kind != Key::kNone && !cancel; k = readKey()) cancel = k.is(kEscape) || k.is(kCtrlC);
      timeout(100);
      if (cancel) {
        message_ = "search cancelled at record " + decimal(n);
        return Outcome::kGoOn;
      }
    }
    if (interrupted()) return Outcome::kGoOn;
    if (n >= source_.recordCount()) break;
    ++n;
  }
  message_ = "not found: " + text;
  return Outcome::kGoOn;
}

// The current record as "field: value" lines, values wrapped and whole.
Outcome Browser::recordView() {
  if (cursor_ == 0) return Outcome::kGoOn;
  std::vector<std::string> cells;
  if (Status st = source_.read(cursor_, cells); !st) return fail(st.error());
  const auto &columns = source_.columns();
  size_t offset = 0;
  for (;;) {
    const auto width = static_cast<size_t>(std::max(1, COLS));
    size_t nameWidth = 0;
    for (const SourceColumn &c : columns) nameWidth = std::max(nameWidth, vwhost::displayWidth(visible(c.name)));
    nameWidth = std::min(nameWidth, width / 3);
    const size_t valueWidth = width > nameWidth + 2 ? width - nameWidth - 2 : 1;
    std::vector<std::string> lines;
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string lead = fit(columns[i].name, nameWidth) + ": ";
      const std::string blank(nameWidth + 2, ' ');
      std::string_view value = cells[i];
      bool first = true;
      // Line ends in the text (memo text has them) break the lines here.
      do {
        const size_t end = value.find('\n');
        std::string_view piece = value.substr(0, end);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        std::string shown = visible(piece);
        std::string_view rest = shown;
        do {
          size_t w = 0;
          size_t cut = vwhost::prefixForWidth(rest, valueWidth, &w);
          if (cut == 0 && !rest.empty()) {  // a character wider than the room
            cut = 1;
            while (cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) ++cut;
          }
          lines.push_back((first ? lead : blank) + std::string(rest.substr(0, cut)));
          first = false;
          rest.remove_prefix(cut);
        } while (!rest.empty());
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
      } while (!value.empty());
    }
    const size_t page = static_cast<size_t>(std::max(1, LINES - 1));
    const size_t maxOffset = lines.size() > page ? lines.size() - page : 0;
    offset = std::min(offset, maxOffset);
    erase();
    for (size_t r = 0; r < page && offset + r < lines.size(); ++r)
      mvaddstr(static_cast<int>(r), 0, lines[offset + r].c_str());
    std::string where = "lines " + decimal(offset + 1) + "\xE2\x80\x93" + decimal(std::min(lines.size(), offset + page)) +
                        " of " + decimal(lines.size());
    drawStatus("record " + decimal(cursor_) + " of " + decimal(source_.recordCount()) + "  " + where,
               "q or Esc: back");
    refresh();

    Key k;
    do {
      k = readKey();
      if (interrupted()) return Outcome::kGoOn;
    } while (k.kind == Key::kNone);
    if (k.is('q') || k.is(kEscape)) return Outcome::kGoOn;
    if (k.is(kCtrlC)) return Outcome::kInterrupted;
    if (k.code(KEY_DOWN) || k.is('j') || isEnter(k)) ++offset;
    else if (k.code(KEY_UP) || k.is('k')) offset = offset > 0 ? offset - 1 : 0;
    else if (k.code(KEY_NPAGE) || k.is(' ')) offset += page;
    else if (k.code(KEY_PPAGE) || k.is('b')) offset = offset > page ? offset - page : 0;
    else if (k.code(KEY_HOME) || k.is('g')) offset = 0;
    else if (k.code(KEY_END) || k.is('G')) offset = maxOffset;
  }
}

Outcome Browser::handle(const Key &k) {
  if (k.kind == Key::kChar && k.value >= '0' && k.value <= '9') {
    if (count_.size() < 10) count_ += static_cast<char>(k.value);
    return Outcome::kGoOn;
  }
  std::string count;
  count.swap(count_);
  const size_t page = pageRows();
  if (k.is('q')) return Outcome::kQuit;
  if (k.is(kCtrlC)) return Outcome::kInterrupted;
  if (k.is(kEscape)) return Outcome::kGoOn;  // drops a count
  if (k.code(KEY_RESIZE) || k.is(kCtrlL)) {
    if (k.is(kCtrlL)) clearok(curscr, TRUE);
    return Outcome::kGoOn;
  }
  if (cursor_ == 0) return Outcome::kGoOn;  // nothing to move over
  if ((k.is('g') || k.is('G')) && !count.empty()) return jump(static_cast<uint32_t>(std::min<uint64_t>(std::stoull(count), UINT32_MAX)));
  if (k.code(KEY_DOWN) || k.is('j')) {
    return moveBy(1, true, false);
  } else if (k.code(KEY_UP) || k.is('k')) {
    return moveBy(1, false, false);
  } else if (k.code(KEY_NPAGE) || k.is(' ')) {
    return moveBy(page, true, true);
  } else if (k.code(KEY_PPAGE) || k.is('b')) {
    return moveBy(page, false, true);
  } else if (k.code(KEY_HOME) || k.is('g')) {
    return jump(1);
  } else if (k.code(KEY_END) || k.is('G')) {
    auto n = source_.previousLive(source_.recordCount());
    if (!n) return fail(n.error());
    cursor_ = *n;
    auto t = step(cursor_, page - 1, false);
    if (!t) return fail(t.error());
    top_ = *t;
  } else if (k.code(KEY_RIGHT)) {
    if (firstColumn_ + 1 < source_.columns().size()) ++firstColumn_;
  } else if (k.code(KEY_LEFT)) {
    if (firstColumn_ > 0) --firstColumn_;
  } else if (k.is('/')) {
    std::optional<std::string> text = prompt("/");
    if (!text) return Outcome::kGoOn;
    if (text->empty()) text = lastSearch_;  // as less does: an empty pattern repeats the last
    if (text->empty()) return Outcome::kGoOn;
    lastSearch_ = *text;
    return search(lastSearch_, cursor_);
  } else if (k.is('n')) {
    if (lastSearch_.empty()) {
      message_ = "no search yet: / starts one";
      return Outcome::kGoOn;
    }
    if (cursor_ >= source_.recordCount()) {
      message_ = "not found: " + lastSearch_;
      return Outcome::kGoOn;
    }
    return search(lastSearch_, cursor_ + 1);
  } else if (isEnter(k)) {
    return recordView();
  }
  return Outcome::kGoOn;
}

int Browser::run() {
  for (;;) {
    if (Status st = layout(); !st) {
      failure_ = st.error();
      return 2;
    }
    draw();
    Key k;
    do {
      k = readKey();
      if (interrupted()) return 0;
    } while (k.kind == Key::kNone);
    switch (handle(k)) {
      case Outcome::kGoOn: break;
      case Outcome::kQuit: return 0;
      case Outcome::kInterrupted: return 130;
      case Outcome::kFailed: return 2;
    }
    if (interrupted()) return 0;
  }
}

}  // namespace

int openTerminal(std::string *error) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = std::string("--browse needs a terminal (/dev/tty: ") + std::strerror(errno) + ")";
    return -1;
  }
  if (!isatty(fd)) {
    ::close(fd);
    *error = "--browse needs a terminal";
    return -1;
  }
  return fd;
}

int browse(const BrowseInput &in) {
  std::vector<SourceColumn> columns;
  for (const OutColumn &c : in.columns) columns.push_back({c.name, c.width, c.numeric});
  TableSource source(in.rows, std::move(columns));

  chooseUtf8Locale();
  std::string error;
  int status = 2;
  {
    std::unique_ptr<Terminal> terminal = Terminal::open(in.terminal, &error);
    if (terminal) {
      Browser browser(source, in.name, in.encoding);
      status = browser.run();
      error = browser.failure();
    }
  }  // the terminal is restored here, before any message
  if (gEndSignal != 0) {
    const int sig = gEndSignal;
    signal(sig, SIG_DFL);
    raise(sig);
    return 128 + sig;
  }
  if (!error.empty()) std::fprintf(stderr, "dbfview: %s: %s\n", in.name.c_str(), error.c_str());
  return status;
}

}  // namespace dbfview
