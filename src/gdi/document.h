// The print document (print IR) and the planned-page model. Placeholder record until the
// document model lands.
#pragma once

namespace gdi {

struct Document {};

}  // namespace gdi
