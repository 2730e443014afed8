// Test helper: the process log captured for one test, read back line by line without the
// date and time each line starts with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { core::log::setOutputs({f_}); }
  ~LogCapture() {
    core::log::setOutputs({stderr});
    std::fclose(f_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() {
    std::fflush(f_);
    std::rewind(f_);
    std::vector<std::string> out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f_)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l.size() > 20 ? l.substr(20) : l);  // without the date and time
    }
    return out;
  }

 private:
  std::FILE* f_;
};

}  // namespace testsupport
