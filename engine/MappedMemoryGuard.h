#pragma once
// Reading a memory-mapped file that another program truncates raises SIGBUS. The scan of a
// mapped block runs under this guard, which turns that fault into a failed read.

namespace stavrin {

// Runs body(context) and returns true, or returns false if the body touched a page of a mapped
// file that no longer exists. The body must own nothing that needs destroying (it is left by
// a long jump) and must not take locks.
bool RunGuardedAgainstBusError(void (*body)(void*), void* context);

template <typename Body>
bool RunGuardedAgainstBusError(Body& body) {
  return RunGuardedAgainstBusError([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

}  // namespace stavrin
