// The printed-jobs journal ("printed.log" beside config.json): the dedupe memory kept across
// restarts, so a job printed before the agent died is acknowledged again, never reprinted.
//
// One line per event, appended: "S <token>" when a job's print starts, "P <token>" once it
// has printed (written to the system before the success ack is sent), "F <token>" when it
// failed, "C <token>" when the stop gave up on the job in hand and its connection was reset.
// A crash of the agent cannot lose a line the system already has; a background task flushes
// the file to disk within about a second, so a crash of the whole machine loses at most that
// last second. The file is rewritten (and its folder synced, so the rename survives a power
// loss) with the newest printed tokens when it grows.
//
// Reading forgives: a line that is no record (a torn write from a crash, a disk error) is
// skipped and counted, a record of a kind this version does not know (a newer version's
// journal after a downgrade) is ignored, and CRLF line ends (a file copied through an editor)
// read as LF. Only the damaged lines are lost, never the rest.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

namespace poller {

inline constexpr const char* kJournalFileName = "printed.log";

class PrintedJournal {
 public:
  struct Contents {
    std::deque<std::string> printed;  // oldest first, at most `keep`
    // Started, neither printed nor failed: how many times each was started.
    std::map<std::string, int> unfinished;
    std::set<std::string> cutByStop;  // unfinished ones whose connection the stop reset
    size_t skippedLines = 0;          // complete lines that were no record
  };

  // Opens (creating, 0600) and reads the journal at path. Never fails: a journal that
  // cannot be read is started empty, one that cannot be written is left out; either way
  // `problem` tells why (empty when all is well).
  static std::unique_ptr<PrintedJournal> Open(const std::string& path, size_t keep,
                                              Contents& loaded, std::string& problem);
  ~PrintedJournal();

  void started(const std::string& token);
  void printed(const std::string& token);
  void failed(const std::string& token);
  // The stop gave up waiting for this job and its connection was reset.
  void cutByStop(const std::string& token);
  // Flushes to disk now (the agent is stopping).
  void sync();
  // The first write error, once (empty afterwards and while writes succeed).
  std::string takeWriteProblem();

  // A record as it is written, and a journal's text read back (a torn last line is ignored,
  // a damaged one skipped and counted).
  static std::string encodeLine(char kind, const std::string& token);
  static Contents parse(const std::string& text, size_t keep);

  PrintedJournal(std::string path, size_t keep, std::FILE* f, Contents c);

 private:
  void append(char kind, const std::string& token);
  bool rewriteLocked();
  void markDirtyLocked();
  void flushLoop();

  const std::string path_;
  const size_t keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::FILE* f_;   // null once writing has failed for good
  Contents live_;  // what a rewrite keeps
  size_t linesSinceRewrite_ = 0;
  bool dirty_ = false;
  bool syncing_ = false;  // the flusher is flushing f_ without holding mu_
  std::string writeProblem_;
  bool writeProblemReported_ = false;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace poller
