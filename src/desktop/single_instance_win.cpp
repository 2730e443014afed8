/*
 * Marks the running instance with a named mutex, which exists as long as a handle to it is open.
 */
#include <windows.h>

#include <memory>

#include "core/win_error.h"
#include "desktop/single_instance.h"

namespace desktop {

InstanceGuard AcquireSingleInstance(const std::string& name) {
  InstanceGuard none{[] {}, false};
  auto wide = core::toWide(name);
  if (!wide) return none;
  HANDLE h = CreateMutexW(nullptr, FALSE, wide->c_str());
  if (!h) return none;
  // CreateMutexW also succeeds on an existing mutex, so only the last error, read before another
  // call changes it, separates the two cases.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return {[] {}, true};
  }
  auto held = std::make_shared<HANDLE>(h);
  return {[held] {
            if (*held) CloseHandle(*held);
            *held = nullptr;
          },
          false};
}

}  // namespace desktop
