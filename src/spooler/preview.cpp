/*
 * Appends each payload to a list in memory that one mutex guards, so writes and reads may come
 * from different threads.
 */
#include "spooler/preview.h"

#include "core/log.h"

namespace spooler {

core::Result<void> PreviewSpooler::WriteRaw(const std::string& docName, std::string_view data) {
  {
    std::lock_guard lk(mu_);
    printed_.emplace_back(data);
  }
  core::log::print("[PREVIEW SPOOLER] doc=" + docName + " bytes=" + std::to_string(data.size()));
  return {};
}

std::vector<std::string> PreviewSpooler::Printed() const {
  std::lock_guard lk(mu_);
  // The copy is made before the lock is released.
  return printed_;
}

std::shared_ptr<PreviewSpooler> NewPreviewSpooler() {
  return std::make_shared<PreviewSpooler>();
}

}  // namespace spooler
