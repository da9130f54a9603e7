#include "browse.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The routines, not the macros that stand for some of them (mvaddstr,
// erase): each is called through the table below.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

#include "library_calls.h"
#include "record_source.h"
#include "text.h"

namespace dbfview {

namespace {

using Clock = std::chrono::steady_clock;
using vwhost::Expected;
using vwhost::Status;

constexpr int kCtrlC = 3;
constexpr int kCtrlL = 12;
constexpr int kCtrlZ = 26;
constexpr int kEscape = 27;
constexpr const char *kEllipsis = "\xE2\x80\xA6";
constexpr const char *kBar = "\xE2\x94\x82";  // between columns

// ---- Curses -----------------------------------------------------------------

// The routines and variables of curses (libncursesw and the libtinfo it
// loads) the viewer uses.
#define DBFVIEW_CURSES_CALLS(X) \
  X(attrset) X(clearok) X(clrtoeol) X(curs_set) X(delscreen) X(endwin) X(erase) X(get_wch) X(keypad) X(move) \
  X(mvaddstr) X(newterm) X(noecho) X(nonl) X(raw) X(refresh) X(set_escdelay) X(set_term) X(tigetstr) X(timeout)
#define DBFVIEW_CURSES_VARIABLES(X) X(COLS) X(LINES) X(curscr) X(stdscr)
#define DBFVIEW_CURSES(X) DBFVIEW_CURSES_CALLS(X) DBFVIEW_CURSES_VARIABLES(X)
struct CursesCalls {
  DBFVIEW_CURSES(DBFVIEW_CALL_SLOT)
};
// Bound by browse() before the viewer starts.
const CursesCalls *curses = nullptr;

// Binds curses once a process; the reason it cannot be loaded otherwise.
std::string loadCurses() {
  std::string why;
  curses = loadCalls<CursesCalls>(DBFVIEW_CURSES_SONAME, DBFVIEW_BIND_ALL(CursesCalls, DBFVIEW_CURSES), &why);
  return why;
}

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

// Text as the terminal may be given it, by the one routine every terminal
// output takes: nothing a table holds can move the cursor, change the
// terminal's state or reorder what is shown.
std::string visible(std::string_view in) { return vwhost::terminalSafe(in); }

// Visible text in exactly `width` terminal columns: cut with an ellipsis
// when wider, padded with spaces (on the left for numbers) when narrower.
std::string fit(std::string_view text, size_t width, bool right = false) {
  bool more = false;
  std::string shown = visible(shownPart(text, width, &more));
  if (more) shown += kEllipsis;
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
    t->screen_ = curses->newterm(nullptr, t->out_, t->in_);
    if (t->screen_ == nullptr) {
      *error = std::string("cannot use the terminal of type \"") + (term != nullptr ? term : "") +
               "\" (is TERM set?)";
      return nullptr;
    }
    curses->set_term(t->screen_);
    curses->raw();  // Ctrl-C is a key: it cancels a search and quits the viewer
    curses->noecho();
    curses->nonl();
    curses->keypad(*curses->stdscr, TRUE);
    curses->set_escdelay(25);
    curses->curs_set(0);
    curses->timeout(100);  // so that an ending signal is seen within 0.1 s
    t->prepareReset();
    return t;
  }

  ~Terminal() {
    if (screen_ != nullptr) {
      curses->endwin();
      curses->delscreen(screen_);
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
      const char *s = curses->tigetstr(const_cast<char *>(cap));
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

// Ctrl-Z, which raw mode reads as a key: the job stops as the terminal's
// own Ctrl-Z would stop it, with the shell's screen and modes back.  When
// it goes on, curses restores its modes and draws the screen again.
void suspend() {
  curses->endwin();
  struct sigaction stop {}, saved {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &saved);
  sigset_t tstp, mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &mask);
  // The whole job, as the terminal stops it (a producer piping the table
  // in too).  A job no shell could go on with is not stopped: the kernel
  // drops the signal and the viewer simply goes on.
  kill(0, SIGTSTP);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &saved, nullptr);
  curses->clearok(*curses->curscr, TRUE);
  curses->refresh();
}

// A key; Ctrl-Z suspends and then reads as a resize, since the terminal
// may have changed while the viewer was stopped.
Key readKey() {
  wint_t w = 0;
  const int rc = curses->get_wch(&w);
  if (rc == ERR) return {};
  if (rc == OK && w == kCtrlZ) {
    suspend();
    return {Key::kCode, KEY_RESIZE};
  }
  return {rc == KEY_CODE_YES ? Key::kCode : Key::kChar, w};
}

bool isEnter(const Key &k) { return k.is('\r') || k.is('\n') || k.code(KEY_ENTER); }
bool isBackspace(const Key &k) { return k.code(KEY_BACKSPACE) || k.is(127) || k.is(8); }

// ---- The viewer -------------------------------------------------------------

struct Row {
  uint32_t number = 0;
  size_t first = 0, count = 0;  // the columns read: the others are ""
  std::vector<std::string> cells;
};

enum class Outcome { kGoOn, kQuit, kInterrupted, kFailed };

// Records a scan looks at between two looks at the keys: well under a
// millisecond each.
constexpr uint32_t kScanBlock = 4096;
constexpr uint32_t kSearchBlock = 16384;

// Visible text cut to `width` columns, with an ellipsis, not padded.
std::string cut(std::string_view text, size_t width) {
  bool more = false;
  std::string shown = visible(shownPart(text, width, &more));
  if (more) shown += kEllipsis;
  size_t w = vwhost::displayWidth(shown);
  if (w <= width) return shown;
  if (width == 0) return {};
  shown.resize(vwhost::prefixForWidth(shown, width - 1, &w));
  return shown + kEllipsis;
}

// The end of `text` that takes at most `width` columns when shown: found
// from the end, code point by code point, looking at no more bytes than
// that width can show.
std::string_view tailForWidth(std::string_view text, size_t width) {
  const size_t floor = text.size() > shownBytes(width) ? text.size() - shownBytes(width) : 0;
  size_t start = text.size(), w = 0;
  while (start > floor) {
    size_t s = start - 1;
    while (s > floor && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    if ((static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) break;  // the bound cut this one
    const size_t cw = vwhost::displayWidth(visible(text.substr(s, start - s)));
    if (w + cw > width) break;
    w += cw;
    start = s;
  }
  return text.substr(start);
}

// What a prompt holds while it is typed: the text, and a hint at the
// line's right end.
struct PromptLine {
  std::string text, hint;
};

class Browser {
 public:
  Browser(TableSource &source, std::string name, std::string encoding, std::string where)
      : source_(source), name_(std::move(name)), encoding_(std::move(encoding)), where_(std::move(where)) {
    for (const SourceColumn &c : source_.columns()) {
      widths_.push_back(std::max(c.width, vwhost::displayWidth(visible(c.name))));
      foldedNames_.push_back(folder_.folded(c.name));
    }
    gutter_ = std::max<size_t>(1, decimal(source_.recordCount()).size());
  }

  int run();
  const std::string &failure() const { return failure_; }

 private:
  size_t pageRows() const { return static_cast<size_t>(std::max(1, *curses->LINES - 2)); }
  // The next key: one that came during a scan, or one from the terminal
  // within 0.1 s.
  Key key();
  // key(), counting the shown records while none comes.
  Key waitKey();
  // The first shown record from n on (forward) or the last from n back,
  // 0 when there is none; a long scan shows its progress, and when the
  // user cancels it, cancelled_ is set and 0 given.
  Expected<uint32_t> seek(uint32_t n, bool forward);
  // Steps k shown records from n (shown) forward or back, stopping at the
  // last one there is (and where a scan is cancelled).
  Expected<uint32_t> step(uint32_t n, size_t k, bool forward);
  Status fill();
  void putAside(std::vector<Row> &rows);
  size_t columnsShown() const;
  Status layout();
  void updatePlace();
  void draw();
  void drawStatus(const std::string &left, const std::string &right);
  std::string recordText() const;
  std::string statusRest() const;

  // What a key sets going begins: the scans it needs share one progress.
  void begin() {
    busySince_ = Clock::now();
    looked_ = false;
  }
  // Between two blocks of a scan: true when the user cancels it.  Its
  // progress shows on the status line once the key has taken 0.1 s, and
  // keys are looked at after the first block, then every 20 ms; keys
  // other than Esc and Ctrl-C wait their turn.  `what` says what is
  // looked for.
  bool stop(uint32_t at, const std::string &what);
  Outcome handle(const Key &key);
  Outcome fail(const std::string &message) {
    failure_ = message;
    return Outcome::kFailed;
  }
  Outcome jump(uint32_t n);
  // The cursor (and with `withTop` the page's top) k shown records on.
  Outcome moveBy(size_t k, bool forward, bool withTop);
  Outcome search(const std::string &text, uint32_t from);
  std::string searchHint() const;
  std::string columnName(size_t c, size_t width) const { return cut(source_.columns()[c].name, width); }
  std::vector<size_t> columnsStartingWith(const std::string &prefix);
  void complete(PromptLine &line);
  Outcome columnJump();
  std::optional<std::string> prompt(const std::string &lead, std::string hint = {},
                                    const std::function<void(PromptLine &)> &onTab = {});
  Outcome recordView();
  bool interrupted() const { return gEndSignal != 0; }

  TableSource &source_;
  std::string name_, encoding_, where_;
  std::vector<size_t> widths_;  // each column's width on screen
  std::vector<std::string> foldedNames_;
  size_t gutter_;
  uint32_t top_ = 0, cursor_ = 0;  // shown record numbers; 0 when the table shows none
  bool findFirst_ = true;          // the first shown record is still to be looked for
  bool firstCancelled_ = false;    // the user cancelled the look for it
  bool cancelled_ = false;         // the user cancelled the scan last begun
  uint64_t place_ = 0;             // the cursor's place among the matches, 0 when not known
  size_t firstColumn_ = 0, lastColumn_ = 0;
  std::vector<Row> rows_;  // each cell only as far as its column shows it
  std::vector<Row> spare_;  // rows a fill did not use, for the next
  bool filled_ = false;  // rows_ are the page from filledTop_, filledRows_ long at most
  uint32_t filledTop_ = 0;
  size_t filledRows_ = 0, filledFirst_ = 0, filledCount_ = 0;  // and columns filledFirst_ on, filledCount_ of them
  std::deque<Key> pending_;  // keys that came during a scan
  std::string count_;    // digits typed before g or G
  std::string message_;  // shown once on the status line
  std::string right_;    // what the status line shows on its right until the next draw
  std::string lastSearch_;
  bool searchOneColumn_ = false;        // / looks in the first column shown only
  std::optional<size_t> searchColumn_;  // the column the last search looked in, or all
  bool countFailed_ = false;
  Clock::time_point lastCountShown_{};
  Clock::time_point busySince_{}, lastKeys_{}, lastShown_{};
  bool looked_ = false;
  std::string failure_;
  CaseFolder folder_;
};

bool Browser::stop(uint32_t at, const std::string &what) {
  if (interrupted()) return true;
  const auto now = Clock::now();
  if (looked_ && now - lastKeys_ < std::chrono::milliseconds(20)) return false;
  looked_ = true;
  lastKeys_ = now;
  if (now - busySince_ > std::chrono::milliseconds(100) && now - lastShown_ > std::chrono::milliseconds(100)) {
    lastShown_ = now;
    const uint32_t total = std::max<uint32_t>(1, source_.recordCount());
    drawStatus(what + ": record " + decimal(at) + " of " + decimal(source_.recordCount()) + " (" +
                   decimal(uint64_t{at} * 100 / total) + "%)",
               "Esc cancels");
    curses->refresh();
  }
  curses->timeout(0);
  bool cancel = false;
  for (Key k = readKey(); k.kind != Key::kNone && !cancel; k = readKey()) {
    cancel = k.is(kEscape) || k.is(kCtrlC);
    if (!cancel && pending_.size() < 64) pending_.push_back(k);
  }
  curses->timeout(100);
  return cancel;
}

Key Browser::key() {
  if (pending_.empty()) return readKey();
  const Key k = pending_.front();
  pending_.pop_front();
  return k;
}

// Counting goes on in steps of about 10 ms while the user reads; the
// status line follows it twice a second, and when it is done.
Key Browser::waitKey() {
  if (!source_.filtered() || source_.counted() || countFailed_ || !pending_.empty()) return key();
  curses->timeout(0);
  const Key k = readKey();
  curses->timeout(100);
  if (k.kind != Key::kNone) return k;
  const auto start = Clock::now();
  bool done = false;
  while (!done && Clock::now() - start < std::chrono::milliseconds(10)) {
    auto c = source_.count(kScanBlock);
    if (!c) {
      countFailed_ = true;  // a read that fails shows where the view reads it
      break;
    }
    done = *c;
  }
  if (done || Clock::now() - lastCountShown_ > std::chrono::milliseconds(500)) {
    lastCountShown_ = Clock::now();
    updatePlace();
    drawStatus(statusRest(), right_);
    curses->refresh();
  }
  return {};
}

Expected<uint32_t> Browser::seek(uint32_t n, bool forward) {
  for (;;) {
    auto s = source_.scan(n, forward, kScanBlock);
    if (!s) return vwhost::Error{s.error()};
    if (s->found != 0 || s->next == 0) return s->found;
    n = s->next;
    if (stop(n, source_.filtered() ? "looking for matches" : "looking for live records")) {
      cancelled_ = true;
      message_ = "cancelled at record " + decimal(n);
      return 0u;
    }
  }
}

Expected<uint32_t> Browser::step(uint32_t n, size_t k, bool forward) {
  for (; k > 0 && n != 0; --k) {
    if (forward ? n >= source_.recordCount() : n <= 1) break;
    Expected<uint32_t> m = seek(forward ? n + 1 : n - 1, forward);
    if (!m) return m;
    if (cancelled_ || *m == 0) break;
    n = *m;
  }
  return n;
}

// The rows of the page from top_, as many as the screen holds; kept while
// the page stays where it is, so that a key that only moves the cursor
// scans nothing.
Status Browser::fill() {
  const size_t want = pageRows(), count = columnsShown();
  if (filled_ && filledTop_ == top_ && filledRows_ == want && filledFirst_ == firstColumn_ && filledCount_ == count)
    return {};
  // Rows of the last page (and those the page last put aside) that are on
  // this one too are not read again: a page that moves by a row reads one.
  std::vector<Row> old;
  old.swap(rows_);
  old.insert(old.end(), std::make_move_iterator(spare_.begin()), std::make_move_iterator(spare_.end()));
  spare_.clear();
  std::sort(old.begin(), old.end(), [](const Row &a, const Row &b) { return a.number < b.number; });
  auto kept = old.begin();
  filled_ = true, filledTop_ = top_, filledRows_ = want, filledFirst_ = firstColumn_, filledCount_ = count;
  uint32_t n = top_;
  while (n != 0 && rows_.size() < want) {
    Row row;
    row.number = n;
    kept = std::lower_bound(kept, old.end(), n, [](const Row &r, uint32_t v) { return r.number < v; });
    const bool had = kept != old.end() && kept->number == n;
    if (had && kept->first <= firstColumn_ && kept->first + kept->count >= firstColumn_ + count) {
      row = std::move(*kept);
      kept->number = 0;
    } else {
      if (had) kept->number = 0;  // the columns it holds are not those shown now
      row.first = firstColumn_, row.count = count;
      if (Status st = source_.readShown(n, firstColumn_, count, widths_, row.cells); !st) return st;
    }
    rows_.push_back(std::move(row));
    if (rows_.size() == want || n >= source_.recordCount()) break;
    Expected<uint32_t> next = seek(n + 1, true);
    if (!next) return vwhost::Error{next.error()};
    if (cancelled_) break;  // the page as far as it was found
    n = *next;
  }
  putAside(old);
  return {};
}

// The columns that fit on the screen from firstColumn_ on, the last one
// perhaps cut, as draw() places them.
size_t Browser::columnsShown() const {
  size_t x = gutter_ + 1, k = 0;
  for (size_t c = firstColumn_; c < widths_.size() && x < static_cast<size_t>(std::max(0, *curses->COLS)); ++c, ++k)
    x += widths_[c] + 1;
  return k;
}

// What fill() did not take is kept for the next fill (a layout may move
// the page and back): a page's worth at most, the rows nearest the page.
void Browser::putAside(std::vector<Row> &rows) {
  std::erase_if(rows, [](const Row &r) { return r.number == 0; });
  const auto distance = [&](const Row &r) { return r.number > filledTop_ ? r.number - filledTop_ : filledTop_ - r.number; };
  if (rows.size() > filledRows_) {
    std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(filledRows_), rows.end(),
                     [&](const Row &a, const Row &b) { return distance(a) < distance(b); });
    rows.resize(filledRows_);
  }
  spare_ = std::move(rows);
}

// Puts the page where the cursor can be seen, full down to the last
// record, and reads its rows.
Status Browser::layout() {
  cancelled_ = false;
  begin();
  if (cursor_ == 0) {
    rows_.clear();
    filled_ = false;
    if (!findFirst_) return {};
    findFirst_ = false;
    auto first = seek(1, true);
    if (!first) return vwhost::Error{first.error()};
    firstCancelled_ = cancelled_;
    if (*first == 0) return {};
    cursor_ = top_ = *first;
  }
  if (top_ == 0 || top_ > cursor_) top_ = cursor_;
  for (int pass = 0; pass < 3; ++pass) {
    if (Status st = fill(); !st) return st;
    if (rows_.empty() || cancelled_) return {};
    const size_t want = pageRows();
    if (cursor_ > rows_.back().number) {
      auto t = step(cursor_, want - 1, false);
      if (!t) return vwhost::Error{t.error()};
      top_ = cancelled_ ? cursor_ : *t;
      filled_ = false;  // also when the page is one a cancel cut short
      continue;
    }
    if (rows_.size() < want && rows_.front().number == top_) {
      // The end of the table is on the page: fill it from above.
      auto t = step(rows_.back().number, want - 1, false);
      if (!t) return vwhost::Error{t.error()};
      if (!cancelled_ && *t != top_) {
        top_ = *t;
        continue;
      }
    }
    return {};
  }
  return {};
}

void Browser::updatePlace() {
  place_ = 0;
  if (!source_.filtered() || cursor_ == 0) return;
  auto p = source_.ordinal(cursor_);
  if (p) place_ = *p;
}

// The status line: the table's name, then what the rest says; a name too
// long for the room loses its beginning first (its end names the file).
void Browser::drawStatus(const std::string &rest, const std::string &right) {
  const auto width = static_cast<size_t>(std::max(0, *curses->COLS));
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
  curses->attrset(A_REVERSE);
  curses->mvaddstr(*curses->LINES - 1, 0, line.c_str());
  curses->attrset(A_NORMAL);
}

// "record N of M"; with a condition, M would be the table's, so the
// record's place among the matches says the rest.
std::string Browser::recordText() const {
  if (!source_.filtered()) return "record " + decimal(cursor_) + " of " + decimal(source_.recordCount());
  const std::string total = (source_.counted() ? "" : "at least ") + decimal(std::max(source_.countSoFar(), place_));
  if (place_ == 0) return "record " + decimal(cursor_) + " (of " + total + " matches)";
  return "record " + decimal(cursor_) + " (match " + decimal(place_) + " of " + total + ")";
}

std::string Browser::statusRest() const {
  const size_t total = source_.columns().size();
  std::string s;
  if (cursor_ != 0) s += recordText();
  else if (source_.filtered() && !firstCancelled_)
    s += "none of " + decimal(source_.recordCount()) + " records match";
  else s += "no records shown of " + decimal(source_.recordCount());
  // The condition, cut so that the rest keeps some room (the file's name
  // gives way first).
  if (!where_.empty())
    s += "  where: " + cut(where_, std::max<size_t>(16, static_cast<size_t>(std::max(0, *curses->COLS)) / 3));
  s += "  " + visible(encoding_);
  if (total > 0) {
    s += "  columns " + decimal(firstColumn_ + 1);
    if (lastColumn_ > firstColumn_) s += "\xE2\x80\x93" + decimal(lastColumn_ + 1);
    s += " of " + decimal(total);
  }
  return s;
}

void Browser::draw() {
  curses->erase();
  const int width = *curses->COLS;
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

  curses->attrset(A_BOLD | A_UNDERLINE);
  curses->mvaddstr(0, 0, std::string(std::min<size_t>(gutter_, static_cast<size_t>(width)), ' ').c_str());
  for (const Place &p : places) {
    curses->mvaddstr(0, p.x - 1, kBar);
    curses->mvaddstr(0, p.x, fit(columns[p.column].name, p.width).c_str());
  }
  curses->attrset(A_NORMAL);

  for (size_t r = 0; r < rows_.size(); ++r) {
    const Row &row = rows_[r];
    const int y = static_cast<int>(r) + 1;
    const bool current = row.number == cursor_;
    curses->attrset(current ? A_REVERSE : A_DIM);
    curses->mvaddstr(y, 0, fit(decimal(row.number), gutter_, true).c_str());
    curses->attrset(current ? A_REVERSE : A_NORMAL);
    if (current) curses->mvaddstr(y, 0 + static_cast<int>(gutter_), std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(gutter_))), ' ').c_str());
    for (const Place &p : places) {
      curses->mvaddstr(y, p.x - 1, kBar);
      curses->mvaddstr(y, p.x, fit(row.cells[p.column], p.width, columns[p.column].numeric && p.width == widths_[p.column]).c_str());
    }
    curses->attrset(A_NORMAL);
  }
  if (rows_.empty()) {
    const char *why = !source_.filtered() ? "(no live records)"
                      : firstCancelled_     ? "(looking for matches was cancelled: g looks again)"
                                            : "(no record matches the condition)";
    curses->mvaddstr(1, 0, fit(why, static_cast<size_t>(width)).c_str());
  }

  right_ = !count_.empty() ? count_ : message_;
  drawStatus(statusRest(), right_);
  message_.clear();
  curses->refresh();
}

std::optional<std::string> Browser::prompt(const std::string &lead, std::string hint,
                                           const std::function<void(PromptLine &)> &onTab) {
  PromptLine line{std::string(), std::move(hint)};
  for (;;) {
    const auto width = static_cast<size_t>(std::max(1, *curses->COLS));
    // The end of what is typed stays in view: the tail that fits, measured
    // from the end, so that a key costs what the line shows however much
    // was typed.
    const size_t leadWidth = vwhost::displayWidth(lead);
    const std::string shown = visible(tailForWidth(line.text, width > leadWidth + 1 ? width - leadWidth - 1 : 0));
    curses->attrset(A_NORMAL);
    curses->move(*curses->LINES - 1, 0);
    curses->clrtoeol();
    curses->mvaddstr(*curses->LINES - 1, 0, (lead + shown).c_str());
    // The hint, at the right end, where the text leaves room for it.
    const size_t used = leadWidth + vwhost::displayWidth(shown);
    if (!line.hint.empty() && used + 12 < width) {
      const std::string h = cut(line.hint, width - used - 3);
      curses->attrset(A_DIM);
      curses->mvaddstr(*curses->LINES - 1, static_cast<int>(width - vwhost::displayWidth(h) - 1), h.c_str());
      curses->attrset(A_NORMAL);
      curses->move(*curses->LINES - 1, static_cast<int>(used));
    }
    curses->curs_set(1);
    curses->refresh();
    const Key k = key();
    if (interrupted()) break;
    if (k.kind == Key::kNone) continue;
    if (k.code(KEY_RESIZE)) {
      (void)layout();  // a table that fails shows at the next layout, after the prompt
      draw();
      continue;
    }
    if (isEnter(k)) {
      curses->curs_set(0);
      return line.text;
    }
    if (k.is(kEscape) || k.is(kCtrlC)) break;
    if (k.is('\t')) {
      if (onTab) onTab(line);
      continue;
    }
    if (isBackspace(k)) {
      // Drop the last code point.
      while (!line.text.empty() && (static_cast<unsigned char>(line.text.back()) & 0xC0) == 0x80) line.text.pop_back();
      if (!line.text.empty()) line.text.pop_back();
      continue;
    }
    if (k.kind == Key::kChar && k.value >= 0x20 && k.value != 0x7F && k.value <= 0x10FFFF) appendUtf8(line.text, k.value);
  }
  curses->curs_set(0);
  return std::nullopt;
}

Outcome Browser::moveBy(size_t k, bool forward, bool withTop) {
  auto c = step(cursor_, k, forward);
  if (!c) return fail(c.error());
  if (cancelled_) return Outcome::kGoOn;
  if (withTop) {
    auto t = step(top_, k, forward);
    if (!t) return fail(t.error());
    if (cancelled_) return Outcome::kGoOn;
    top_ = *t;
  }
  cursor_ = *c;
  return Outcome::kGoOn;
}

Outcome Browser::jump(uint32_t n) {
  n = std::max<uint32_t>(1, std::min(n, source_.recordCount()));
  auto shown = seek(n, true);
  if (!shown) return fail(shown.error());
  if (cancelled_) return Outcome::kGoOn;
  if (*shown == 0) {
    shown = seek(n, false);
    if (!shown) return fail(shown.error());
    if (cancelled_) return Outcome::kGoOn;
  }
  if (*shown == 0) return Outcome::kGoOn;
  cursor_ = top_ = *shown;
  return Outcome::kGoOn;
}

Outcome Browser::search(const std::string &text, uint32_t from) {
  const std::string where = searchColumn_ ? " in " + columnName(*searchColumn_, 30) : std::string();
  if (!source_.setSearch(text, searchColumn_) || from == 0 || from > source_.recordCount()) {
    message_ = "not found" + where + ": " + text;
    return Outcome::kGoOn;
  }
  begin();  // after the prompt
  uint32_t n = from;
  for (;;) {
    auto s = source_.search(n, kSearchBlock);
    if (!s) return fail(s.error());
    if (s->found != 0) {
      const bool onPage = !rows_.empty() && s->found >= rows_.front().number && s->found <= rows_.back().number;
      cursor_ = s->found;
      if (!onPage) top_ = s->found;
      return Outcome::kGoOn;
    }
    if (s->next == 0) break;
    n = s->next;
    if (stop(n, "searching for \"" + cut(text, 40) + "\"" + where)) {
      message_ = "search cancelled at record " + decimal(n);
      return Outcome::kGoOn;
    }
  }
  message_ = "not found" + where + ": " + text;
  return Outcome::kGoOn;
}

std::string Browser::searchHint() const {
  if (source_.columns().empty()) return {};
  const std::string name = columnName(firstColumn_, 24);
  return searchOneColumn_ ? "in " + name + " only (Tab: all columns)" : "in all columns (Tab: " + name + " only)";
}

// The columns whose names begin with `prefix`, ignoring case, in order.
std::vector<size_t> Browser::columnsStartingWith(const std::string &prefix) {
  const std::string p = folder_.folded(prefix);
  std::vector<size_t> out;
  for (size_t c = 0; c < foldedNames_.size(); ++c)
    if (foldedNames_[c].compare(0, p.size(), p) == 0) out.push_back(c);
  return out;
}

// Tab in the column prompt: a name the text begins only one of in full,
// else as much as those names share, and the names in the hint.
void Browser::complete(PromptLine &line) {
  const auto &columns = source_.columns();
  const std::vector<size_t> found = columnsStartingWith(line.text);
  if (found.empty()) {
    line.hint = "no column starts with " + line.text;
    return;
  }
  if (found.size() == 1) {
    line.text = columns[found[0]].name;
    line.hint.clear();
    return;
  }
  const std::string &first = columns[found[0]].name;
  size_t common = first.size();
  for (size_t c : found) {
    const std::string &name = columns[c].name;
    size_t k = 0;
    while (k < common && k < name.size() &&
           (name[k] == first[k] || (static_cast<unsigned char>(name[k]) < 0x80 &&
                                    std::tolower(static_cast<unsigned char>(name[k])) ==
                                        std::tolower(static_cast<unsigned char>(first[k])))))
      ++k;
    common = k;
  }
  while (common > 0 && common < first.size() && (static_cast<unsigned char>(first[common]) & 0xC0) == 0x80) --common;
  if (common >= line.text.size()) line.text = first.substr(0, common);
  line.hint.clear();
  for (size_t c : found) line.hint += (line.hint.empty() ? "" : " ") + columns[c].name;
}

Outcome Browser::columnJump() {
  const auto &columns = source_.columns();
  if (columns.empty()) return Outcome::kGoOn;
  std::optional<std::string> text = prompt("column: ", "Tab completes", [&](PromptLine &line) { complete(line); });
  if (!text || text->empty()) return Outcome::kGoOn;
  const std::vector<size_t> found = columnsStartingWith(*text);
  if (found.empty()) {
    message_ = "no column starts with " + *text;
    return Outcome::kGoOn;
  }
  // A name in full over the first that begins so.
  size_t pick = found[0];
  const std::string folded = folder_.folded(*text);
  for (size_t c : found)
    if (foldedNames_[c] == folded) {
      pick = c;
      break;
    }
  firstColumn_ = pick;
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
    const auto width = static_cast<size_t>(std::max(1, *curses->COLS));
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
    const size_t page = static_cast<size_t>(std::max(1, *curses->LINES - 1));
    const size_t maxOffset = lines.size() > page ? lines.size() - page : 0;
    offset = std::min(offset, maxOffset);
    curses->erase();
    for (size_t r = 0; r < page && offset + r < lines.size(); ++r)
      curses->mvaddstr(static_cast<int>(r), 0, lines[offset + r].c_str());
    std::string where = "lines " + decimal(offset + 1) + "\xE2\x80\x93" + decimal(std::min(lines.size(), offset + page)) +
                        " of " + decimal(lines.size());
    drawStatus(recordText() + "  " + where, "q or Esc: back");
    curses->refresh();

    Key k;
    do {
      k = key();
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
  cancelled_ = false;
  begin();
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
    if (k.is(kCtrlL)) curses->clearok(*curses->curscr, TRUE);
    return Outcome::kGoOn;
  }
  if (k.code(KEY_RIGHT)) {
    if (firstColumn_ + 1 < source_.columns().size()) ++firstColumn_;
    return Outcome::kGoOn;
  }
  if (k.code(KEY_LEFT)) {
    if (firstColumn_ > 0) --firstColumn_;
    return Outcome::kGoOn;
  }
  if (k.is('c')) return columnJump();
  if (cursor_ == 0) {
    findFirst_ = true;  // after a cancelled scan: look again
    return Outcome::kGoOn;
  }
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
    auto n = seek(source_.recordCount(), false);
    if (!n) return fail(n.error());
    if (cancelled_ || *n == 0) return Outcome::kGoOn;
    auto t = step(*n, page - 1, false);
    if (!t) return fail(t.error());
    if (cancelled_) return Outcome::kGoOn;
    cursor_ = *n;
    top_ = *t;
  } else if (k.is('/')) {
    std::optional<std::string> text = prompt("/", searchHint(), [&](PromptLine &line) {
      searchOneColumn_ = !searchOneColumn_;
      line.hint = searchHint();
    });
    if (!text) return Outcome::kGoOn;
    if (text->empty()) text = lastSearch_;  // as less does: an empty pattern repeats the last
    if (text->empty()) return Outcome::kGoOn;
    lastSearch_ = *text;
    searchColumn_ = searchOneColumn_ ? std::optional<size_t>(firstColumn_) : std::nullopt;
    return search(lastSearch_, cursor_);
  } else if (k.is('n')) {
    if (lastSearch_.empty()) {
      message_ = "no search yet: / starts one";
      return Outcome::kGoOn;
    }
    return search(lastSearch_, cursor_ + 1);  // past the last record: not found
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
    updatePlace();
    draw();
    Key k;
    do {
      k = waitKey();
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
  if (const std::string why = loadCurses(); !why.empty()) {
    if (in.terminal >= 0) ::close(in.terminal);
    const std::string message = "dbfview: --browse: cannot load " DBFVIEW_CURSES_SONAME ": " + why + "\n";
    std::fputs(vwhost::terminalSafe(message).c_str(), stderr);
    return 2;
  }
  std::vector<SourceColumn> columns;
  for (const OutColumn &c : in.columns) columns.push_back({c.name, c.width, c.numeric});
  TableSource source(in.rows, std::move(columns));
  if (in.where != nullptr) source.filter(*in.where);

  chooseUtf8Locale();
  std::string error;
  int status = 2;
  {
    std::unique_ptr<Terminal> terminal = Terminal::open(in.terminal, &error);
    if (terminal) {
      Browser browser(source, in.name, in.encoding, in.where != nullptr ? in.whereText : std::string());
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
  if (!error.empty()) {
    // A table that shrank under the viewer fails a read one way or another;
    // the file says what happened, in the words printing uses.
    const std::string message = in.file != nullptr && in.file->changed() ? in.file->changeMessage() : in.name + ": " + error;
    std::fprintf(stderr, "dbfview: %s\n", vwhost::terminalSafe(message).c_str());
  }
  return status;
}

}  // namespace dbfview
