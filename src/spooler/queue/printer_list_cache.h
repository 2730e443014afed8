// The system's printer list as the status answer needs it: asking the spooler takes
// milliseconds (CUPS) and the page asks every few seconds, so answers come from the last
// listing and a listing older than the refresh age is renewed in the background.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace spooler {

using PrinterLister = std::function<core::Result<std::vector<std::string>>()>;

class PrinterListCache {
 public:
  explicit PrinterListCache(PrinterLister lister,
                            core::Clock::duration refreshAge = std::chrono::seconds(5));

  // The last listing. The first call lists at once; a listing older than the refresh age is
  // returned as it is while one background listing renews it.
  core::Result<std::vector<std::string>> Get();
  // Lists now (the page's Refresh button) and keeps the answer for Get.
  core::Result<std::vector<std::string>> Refresh();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace spooler
