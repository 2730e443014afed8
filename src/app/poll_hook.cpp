#include "app/poll_hook.h"

#include <mutex>
#include <thread>

#include "app/hooks.h"
#include "core/log.h"
#include "core/os.h"

namespace app {

namespace {
std::mutex pollerMu;
std::shared_ptr<poller::Poller> current;
std::shared_ptr<spooler::PictureStore> pictures;
}  // namespace

std::shared_ptr<poller::Poller> runningPoller() {
  std::lock_guard lk(pollerMu);
  return current;
}

std::shared_ptr<spooler::PictureStore> runningPictures() {
  std::lock_guard lk(pollerMu);
  return pictures;
}

void startPollLoop(const AgentEnv& env) {
  auto p = poller::Poller::New(env.store);
  p->AttachJournal(
      core::os::joinPath(core::os::dirName(env.store->Path()), poller::kJournalFileName));
  auto store = std::make_shared<spooler::PictureStore>();
  p->SetPictureMaker(std::make_shared<spooler::PictureMaker>(store));
  {
    std::lock_guard lk(pollerMu);
    current = p;
    pictures = store;
  }
  // Never joined: a poll in flight is abandoned through the context, and a job that outlasts
  // the stop bound ends with the process.
  std::thread([p, ctx = env.root] { p->Run(ctx); }).detach();
}

void finishPollLoop() {
  auto p = runningPoller();
  if (p && !p->WaitStopped(kPollLoopStopBound))
    core::log::print("The job in hand did not finish in time; stopping without it.");
}

}  // namespace app
