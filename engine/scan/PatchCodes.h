#pragma once
// What a patch writes, as the host gives it: MPEG-2's profile and level codes, and the levels
// H.264 and HEVC streams are relabelled to. The codes are read afresh at each patch (a host may
// change them while a job runs): MPEG-2's profile just before the first replacement is formed, the
// level once the second byte has been consumed.

#include <atomic>
#include <cstdint>
#include <optional>

#include "format/Indication.h"

namespace stavrin {

struct PatchCodes {
  // MPEG-2's codes; none when MPEG-2 video is not to be relabelled (only an H.264 level given).
  const std::atomic<std::int32_t>* profileCode;
  const std::atomic<std::int32_t>* levelCode;
  // H.264: the level's level_idc as Table A-1 numbers it (1b: 9); 0, or none, when no level was
  // given, and an H.264 stream is then not relabelled.
  const std::atomic<std::int32_t>* h264Level = nullptr;
  // HEVC: general_level_idc (30 times the level); 0, or none, when no level was given.
  const std::atomic<std::int32_t>* hevcLevel = nullptr;

  // Whether the codes say what streams of `codec` are relabelled to.
  bool Relabel(Codec codec) const;
  // The MPEG-2 indication the codes give as they stand (Relabel(Codec::kMpeg2Video) only).
  Indication Current() const;
  // The H.264 level_idc they give (0: none).
  std::uint8_t H264Level() const {
    return h264Level == nullptr
               ? 0
               : static_cast<std::uint8_t>(h264Level->load(std::memory_order_relaxed));
  }
  // The HEVC general_level_idc they give (0: none).
  std::uint8_t HevcLevel() const {
    return hevcLevel == nullptr
               ? 0
               : static_cast<std::uint8_t>(hevcLevel->load(std::memory_order_relaxed));
  }
  // What a copy that holds `holds` and says `said` is made to say: MPEG-2's, the codes' as such
  // a copy says them; H.264's, its own profile and constraints at the codes' level. None when
  // the codes give the codec nothing.
  std::optional<Indication> ValueFor(CopyHolds holds, const Indication& said) const;
};

}  // namespace stavrin
