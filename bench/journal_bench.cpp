// What the printed-jobs journal costs one job: the start and printed lines handed to the
// system (what the agent does), against the same with a flush to disk per job (what the
// agent avoids by flushing at most once a second). The journal lives in the build tree's
// file system, as config.json would on the machine.
#include <benchmark/benchmark.h>

#include <string>

#include "core/os.h"
#include "poller/journal.h"
#include "tests/support/temp_dir.h"

namespace {

void BM_JournalPerJob(benchmark::State& state) {
  const bool flushEach = state.range(0) == 1;
  testsupport::TempDir dir;
  poller::PrintedJournal::Contents loaded;
  std::string problem;
  auto j = poller::PrintedJournal::Open(core::os::joinPath(dir.path(), poller::kJournalFileName),
                                        500, loaded, problem);
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  long n = 0;
  for (auto _ : state) {
    const std::string token = "bench-job-token-" + std::to_string(++n);
    j->started(token);
    j->printed(token);
    if (flushEach) j->sync();
  }
}
BENCHMARK(BM_JournalPerJob)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
