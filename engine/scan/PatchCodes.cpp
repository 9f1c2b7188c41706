/*
 * Turns the host's atomic codes into decisions: whether a codec is relabelled, and what a copy of
 * an indication is made to say. Each code is loaded afresh, with relaxed order, at every call.
 */
#include "PatchCodes.h"

#include "format/h264/ConfigRecord.h"
#include "format/hevc/ConfigRecord.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin {

Indication PatchCodes::Current() const {
  return Mpeg2Indication(ProfileAndLevelIndication(profileCode->load(std::memory_order_relaxed),
                                                   levelCode->load(std::memory_order_relaxed)));
}

bool PatchCodes::Relabel(Codec codec) const {
  switch (codec) {
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
      // MPEG-2 needs both codes present. H.264 and HEVC need a nonzero level, so a level of 0
      // means no relabelling.
      return profileCode != nullptr && levelCode != nullptr;
    case Codec::kH264:
      return H264Level() != 0;
    case Codec::kHevc:
      return HevcLevel() != 0;
    case Codec::kOther:
      break;
  }
  return false;
}

std::optional<Indication> PatchCodes::ValueFor(CopyHolds holds, const Indication& said) const {
  switch (said.codec) {
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video:
      if (!Relabel(said.codec)) {
        return std::nullopt;
      }
      return CopyValue(holds, Current());
    case Codec::kH264: {
      // The level is loaded once and passed on, so the check and the value agree even if the host
      // changes it in between.
      const std::uint8_t level = H264Level();
      if (level == 0) {
        return std::nullopt;
      }
      return H264Relabelled(said, level);
    }
    case Codec::kHevc: {
      const std::uint8_t level = HevcLevel();
      if (level == 0) {
        return std::nullopt;
      }
      return HevcRelabelled(said, level);
    }
    case Codec::kOther:
      break;
  }
  return std::nullopt;
}

}  // namespace stavrin
