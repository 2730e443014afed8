// store_sim: the substitute store for development, tests and demos. See README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/os.h"
#include "store_sim.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: store_sim [--host 127.0.0.1] [--port N] [--token T] [--printer-name NAME]\n"
               "                 [--interval SEC] [--jobs FILE]... [--port-file FILE]\n"
               "The token may also come from KV_STORE_SIM_TOKEN.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  store_sim::Options opts;
  // Read before the arguments, so a --token on the command line replaces it.
  if (auto t = core::os::getEnv("KV_STORE_SIM_TOKEN")) opts.token = *t;
  std::vector<std::string> jobFiles;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the option's value, or gives null when the option is the last argument.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") return usage();
    // Every option but help takes a value, so the value is fetched before the name is checked; a
    // trailing "--port" ends in the usage text.
    if (!(v = next())) return usage();
    if (a == "--host")
      opts.host = v;
    else if (a == "--port")
      opts.port = std::atoi(v);
    else if (a == "--token")
      opts.token = v;
    else if (a == "--printer-name")
      opts.printerName = v;
    else if (a == "--interval")
      opts.pollingIntervalSec = std::atoll(v);
    else if (a == "--jobs")
      jobFiles.push_back(v);
    else if (a == "--port-file")
      portFile = v;
    else
      return usage();
  }
  // Listening starts before the job files are read, so an early poll can find no jobs. A return
  // below destroys sim, which stops the server and joins its thread.
  auto sim = store_sim::StoreSim::start(opts);
  if (!sim) {
    std::fprintf(stderr, "store_sim: %s\n", sim.error().message.c_str());
    return 1;
  }
  for (const auto& f : jobFiles) {
    auto jobs = store_sim::loadJobsFile(f);
    if (!jobs) {
      std::fprintf(stderr, "store_sim: %s\n", jobs.error().message.c_str());
      return 1;
    }
    auto n = (*sim)->addJobs(*jobs);
    if (!n) {
      std::fprintf(stderr, "store_sim: %s: %s\n", f.c_str(), n.error().message.c_str());
      return 1;
    }
  }
  // Comes after the jobs are queued, so a reader that waits for this file polls a filled store.
  // With --port 0 it holds the port the system picked.
  if (!portFile.empty()) {
    // Written to a temporary name and renamed, so a reader never sees a partial number.
    std::string tmp = portFile + ".tmp";
    if (auto w = core::os::writeFilePrivate(tmp, std::to_string((*sim)->port()));
        !w || !core::os::renameReplace(tmp, portFile)) {
      std::fprintf(stderr, "store_sim: cannot write %s\n", portFile.c_str());
      return 1;
    }
  }
  std::printf("store_sim listening on %s\n", (*sim)->url().c_str());
  // Flushed because stdout to a pipe is buffered and wait() below blocks, so the line could
  // otherwise stay unseen.
  std::fflush(stdout);
  (*sim)->wait();
  return 0;
}
