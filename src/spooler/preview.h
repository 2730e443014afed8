// The preview output: prints nothing, keeps a copy of every payload and logs it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "spooler/spooler.h"

namespace spooler {

class PreviewSpooler : public Spooler {
 public:
  static std::string nameFor() { return "Preview Only (No Hardware)"; }
  std::string Name() const override { return nameFor(); }
  core::Result<void> WriteRaw(const std::string& docName, std::string_view data) override;
  // Copies of every payload written, in order.
  std::vector<std::string> Printed() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> printed_;
};

std::shared_ptr<PreviewSpooler> NewPreviewSpooler();

}  // namespace spooler
