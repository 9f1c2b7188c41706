#pragma once
// The codes each video stream of a patch is given: the job's own, which the host may change
// while the job runs (each extension takes them as they stand when it is met), or a level of the
// stream's own, fixed when the job starts (the lowest level each stream's own pictures fit, say).

#include <atomic>
#include <cstdint>
#include <map>

#include "container/IndicationCopy.h"
#include "scan/PatchCodes.h"

namespace stavrin {

class StreamCodes {
 public:
  // Implicit: most patches give every stream the same codes.
  StreamCodes(PatchCodes shared) : shared_(shared) {}  // NOLINT(google-explicit-constructor)
  StreamCodes(PatchCodes shared, const std::map<StreamKey, std::int32_t>& ownLevels)
      : shared_(shared) {
    for (const auto& [stream, level] : ownLevels) {
      levels_.try_emplace(stream, level);
    }
  }

  PatchCodes For(StreamKey stream) const {
    const auto own = levels_.find(stream);
    return own == levels_.end() ? shared_
                                : PatchCodes{shared_.profileCode, &own->second, shared_.h264Level,
                                             shared_.hevcLevel};
  }

 private:
  PatchCodes shared_;
  // A map's elements stay where they are: the scanners keep pointers to them.
  std::map<StreamKey, std::atomic<std::int32_t>> levels_;
};

}  // namespace stavrin
