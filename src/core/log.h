// The process logger: every line is "2025/03/07 14:05:09 message\n" in local time, written
// to each output in turn (standard error until setOutputs says otherwise).
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace core::log {

void setOutputs(std::vector<std::FILE*> outputs);
// Writes one line; a message already ending in a newline gets no second one. Control
// characters inside the message are escaped (core::escapeControl): one line is one event.
void print(std::string_view message);

}  // namespace core::log
