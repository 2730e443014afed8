// The text of the last socket error of this thread (errno / WSAGetLastError).
#pragma once

#include <string>

namespace webui {

void clearLastSocketError();
std::string lastSocketErrorText();

}  // namespace webui
