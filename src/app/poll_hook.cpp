#include "app/poll_hook.h"

#include <mutex>
#include <thread>

#include "app/hooks.h"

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
  auto store = std::make_shared<spooler::PictureStore>();
  p->SetPictureMaker(std::make_shared<spooler::PictureMaker>(store));
  {
    std::lock_guard lk(pollerMu);
    current = p;
    pictures = store;
  }
  // Shutdown never waits for the loop: a poll in flight is abandoned through the context.
  std::thread([p, ctx = env.root] { p->Run(ctx); }).detach();
}

}  // namespace app
