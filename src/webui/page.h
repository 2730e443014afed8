// The configuration page, compiled into the executable from index.html.
#pragma once

#include <string_view>

namespace webui {

std::string_view indexHTML();

}  // namespace webui
