#include "poller/journal.h"

#include <chrono>

#include "core/os.h"

namespace poller {

namespace {

// Rewrite once the file holds this many lines beyond what it needs to.
constexpr size_t kRewriteSlack = 1000;
constexpr auto kFlushEvery = std::chrono::milliseconds(1000);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tokens come from the store: blanks, line ends and bytes beyond ASCII are escaped so each
// record stays one line.
std::string escapeToken(const std::string& token) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : token) {
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool unescapeToken(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c != '%') {
      out += static_cast<char>(c);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return !out.empty();
}

void remember(PrintedJournal::Contents& c, const std::string& token, size_t keep) {
  for (auto it = c.printed.begin(); it != c.printed.end(); ++it) {
    if (*it == token) return;
  }
  c.printed.push_back(token);
  while (c.printed.size() > keep) c.printed.pop_front();
}

void forget(PrintedJournal::Contents& c, const std::string& token) {
  c.unfinished.erase(token);
  c.cutByStop.erase(token);
}

// One event of a known kind on the contents.
void apply(PrintedJournal::Contents& c, char kind, const std::string& token, size_t keep) {
  switch (kind) {
    case 'S':
      ++c.unfinished[token];
      break;
    case 'P':
      forget(c, token);
      remember(c, token, keep);
      break;
    case 'F':
      forget(c, token);
      break;
    case 'C':
      if (c.unfinished.contains(token)) c.cutByStop.insert(token);
      break;
  }
}

bool isKnownKind(char kind) {
  return kind == 'S' || kind == 'P' || kind == 'F' || kind == 'C';
}

bool isRecordKind(char kind) {
  return (kind >= 'A' && kind <= 'Z') || (kind >= 'a' && kind <= 'z');
}

}  // namespace

std::string PrintedJournal::encodeLine(char kind, const std::string& token) {
  return std::string(1, kind) + " " + escapeToken(token) + "\n";
}

PrintedJournal::Contents PrintedJournal::parse(const std::string& text, size_t keep) {
  Contents c;
  size_t start = 0;
  std::string token;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without its line end was torn by a crash while being written: ignored.
    if (nl == std::string::npos) break;
    std::string_view line(text.data() + start, nl - start);
    start = nl + 1;
    // Tokens are written with their CR escaped, so a raw one can only be a CRLF line end.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 3 || line[1] != ' ' || !isRecordKind(line[0])) {
      ++c.skippedLines;
      continue;
    }
    // A newer version may lay its own kinds out differently.
    if (!isKnownKind(line[0])) continue;
    if (!unescapeToken(line.substr(2), token)) {
      ++c.skippedLines;
      continue;
    }
    apply(c, line[0], token, keep);
  }
  return c;
}

std::unique_ptr<PrintedJournal> PrintedJournal::Open(const std::string& path, size_t keep,
                                                     Contents& loaded, std::string& problem) {
  problem.clear();
  loaded = {};
  auto text = core::os::readFile(path);
  if (!text) {
    problem = "cannot read it (" + text.error().message + "); starting with an empty one";
  } else if (*text) {
    loaded = parse(**text, keep);
    if (loaded.skippedLines > 0)
      problem = std::to_string(loaded.skippedLines) +
                (loaded.skippedLines == 1 ? " damaged line was" : " damaged lines were") +
                " skipped; the rest was read";
  }
  (void)core::os::mkdirAll(core::os::dirName(path));
  auto j = std::make_unique<PrintedJournal>(path, keep, nullptr, loaded);
  std::lock_guard lk(j->mu_);
  // Starts every run from a clean file: only what is needed, no torn or damaged line.
  if (!j->rewriteLocked()) {
    std::string why = j->writeProblem_;
    j->writeProblemReported_ = true;
    if (!problem.empty()) problem += "; ";
    problem +=
        "cannot write it (" + why + "); printed jobs are remembered only until the agent stops";
  }
  return j;
}

PrintedJournal::PrintedJournal(std::string path, size_t keep, std::FILE* f, Contents c)
    : path_(std::move(path)), keep_(keep), f_(f), live_(std::move(c)) {
  flusher_ = std::thread([this] { flushLoop(); });
}

PrintedJournal::~PrintedJournal() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  std::lock_guard lk(mu_);
  if (f_) {
    (void)core::os::syncFile(f_);
    std::fclose(f_);
  }
}

bool PrintedJournal::rewriteLocked() {
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
  }
  std::string text;
  for (const auto& [t, starts] : live_.unfinished) {
    for (int i = 0; i < starts; ++i) text += encodeLine('S', t);
    if (live_.cutByStop.contains(t)) text += encodeLine('C', t);
  }
  for (const auto& t : live_.printed) text += encodeLine('P', t);
  const std::string tmp = path_ + ".tmp";
  auto fail = [&](const core::Error& e) {
    writeProblem_ = e.message;
    return false;
  };
  if (auto r = core::os::writeFilePrivate(tmp, text); !r) return fail(r.error());
  {
    auto t = core::os::openAppendPrivate(tmp);
    if (!t) return fail(t.error());
    auto synced = core::os::syncFile(*t);
    std::fclose(*t);
    if (!synced) return fail(synced.error());
  }
  if (auto r = core::os::renameReplace(tmp, path_); !r) return fail(r.error());
  // The rename is an entry of the folder: without this a power loss may bring back the old
  // file, or none. A file system that cannot sync a folder still has the file itself synced.
  (void)core::os::syncDirectory(core::os::dirName(path_));
  auto f = core::os::openAppendPrivate(path_);
  if (!f) return fail(f.error());
  f_ = *f;
  linesSinceRewrite_ = 0;
  return true;
}

void PrintedJournal::append(char kind, const std::string& token) {
  if (token.empty()) return;
  std::unique_lock lk(mu_);
  apply(live_, kind, token, keep_);
  if (!f_) return;
  if (++linesSinceRewrite_ > keep_ + kRewriteSlack) {
    // The rewrite closes the file the flusher may be flushing just now.
    cv_.wait(lk, [&] { return !syncing_; });
    if (!rewriteLocked()) return;
    markDirtyLocked();  // the rewrite already holds this event
    return;
  }
  const std::string line = encodeLine(kind, token);
  // fflush hands the line to the system: from here a crash of the agent cannot lose it.
  if (std::fwrite(line.data(), 1, line.size(), f_) != line.size() || std::fflush(f_) != 0) {
    if (writeProblem_.empty()) writeProblem_ = "write to " + path_ + " failed";
    return;
  }
  markDirtyLocked();
}

void PrintedJournal::markDirtyLocked() {
  // Only the first line after a flush wakes the flusher: waking it for every line would cost
  // each printed job a switch to that thread and back, and the flush covers them all anyway.
  if (dirty_) return;
  dirty_ = true;
  cv_.notify_all();
}

void PrintedJournal::started(const std::string& token) {
  append('S', token);
}
void PrintedJournal::printed(const std::string& token) {
  append('P', token);
}
void PrintedJournal::failed(const std::string& token) {
  append('F', token);
}
void PrintedJournal::cutByStop(const std::string& token) {
  append('C', token);
}

void PrintedJournal::sync() {
  std::unique_lock lk(mu_);
  // A flush under way may still be on its way to the disk.
  cv_.wait(lk, [&] { return !syncing_; });
  if (f_ && dirty_) (void)core::os::syncFile(f_);
  dirty_ = false;
}

std::string PrintedJournal::takeWriteProblem() {
  std::lock_guard lk(mu_);
  if (writeProblem_.empty() || writeProblemReported_) return "";
  writeProblemReported_ = true;
  return writeProblem_;
}

void PrintedJournal::flushLoop() {
  // A plain flag and condition variable: waits on a stop token were seen to miss their wake-up
  // under the mingw runtime, which hung the agent's exit.
  std::unique_lock lk(mu_);
  while (!stopping_) {
    // No timeout: an idle agent's flusher sleeps until a line is written.
    cv_.wait(lk, [&] { return dirty_ || stopping_; });
    if (stopping_) continue;
    // Lines written within the next second share one flush.
    cv_.wait_for(lk, kFlushEvery, [&] { return stopping_; });
    dirty_ = false;
    if (!f_) continue;
    // The disk may take its time (a slow disk, a virus scanner): the journal stays open to the
    // next job meanwhile. Lines it writes are already with the system and mark the journal
    // dirty again, so this flush or the next one covers them.
    std::FILE* f = f_;
    syncing_ = true;
    lk.unlock();
    (void)core::os::syncFile(f);
    lk.lock();
    syncing_ = false;
    cv_.notify_all();
  }
}
}  // namespace poller
