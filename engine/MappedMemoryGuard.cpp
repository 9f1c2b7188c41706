#include "MappedMemoryGuard.h"

#ifdef _WIN32

namespace stavrin {

// Nothing is memory-mapped on Windows.
bool RunGuardedAgainstBusError(void (*body)(void*), void* context) {
  body(context);
  return true;
}

}  // namespace stavrin

#else

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace stavrin {

namespace {

thread_local sigjmp_buf* activeGuard = nullptr;
struct sigaction previousBusAction {};

void OnBusError(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
  if (sigjmp_buf* guard = activeGuard) {
    activeGuard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a guarded read: put the previous disposition back; the faulting instruction runs again
  // and meets it.
  sigaction(SIGBUS, &previousBusAction, nullptr);
}

void InstallBusErrorHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  // SA_NODEFER: the long jump leaves the handler, so SIGBUS must not stay blocked behind it.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

}  // namespace

bool RunGuardedAgainstBusError(void (*body)(void*), void* context) {
  static std::once_flag installed;
  std::call_once(installed, InstallBusErrorHandler);
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) {
    return false;
  }
  activeGuard = &guard;
  body(context);
  activeGuard = nullptr;
  return true;
}

}  // namespace stavrin

#endif
