#pragma once
// The dialog's display of a job, recorded: every call in order, with optional hooks for tests
// that act during a job (stop it, change the codes, truncate the source).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "JobWording.h"

namespace stavrin::testing {

struct HostCall {
  enum Kind { kStatus, kProgress, kMessage };
  Kind kind = kStatus;
  std::string text;     // status or message text
  std::string caption;  // message only
  std::uint32_t style = 0;
  std::int32_t percent = 0;  // progress only

  static HostCall Status(std::string t) { return {kStatus, std::move(t), {}, 0, 0}; }
  static HostCall Progress(std::int32_t p) { return {kProgress, {}, {}, 0, p}; }
  static HostCall Message(std::string t, std::string c = "Error", std::uint32_t s = 0) {
    return {kMessage, std::move(t), std::move(c), s, 0};
  }
  bool operator==(const HostCall&) const = default;
};

// Lets GoogleTest print calls readably (found by argument-dependent lookup).
void PrintTo(const HostCall& call, std::ostream* os);

class RecordingHost final : public ui::JobDisplay {
 public:
  void ShowStatus(const std::string& text) override {
    calls.push_back(HostCall::Status(text));
    if (onStatus)
      onStatus(text);
  }
  void SetProgress(std::int32_t percent) override {
    calls.push_back(HostCall::Progress(percent));
    if (onProgress)
      onProgress(percent);
  }
  void ShowMessage(const std::string& text, const std::string& caption,
                   std::uint32_t style) override {
    calls.push_back(HostCall::Message(text, caption, style));
  }

  std::vector<HostCall> calls;
  std::function<void(std::int32_t)> onProgress;
  std::function<void(const std::string&)> onStatus;
};

}  // namespace stavrin::testing
