#pragma once
// Whether an H.264 stream fits a level, judged from its SPS alone (with a container's frame
// rate and bit rate where the SPS gives none): each limit of Annex A the SPS can show, what the
// stream needs and what the level allows. Limits only the slices show are named, not judged.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Level.h"
#include "SpsFields.h"
#include "format/StreamRates.h"

namespace stavrin {

enum class H264Limit : std::uint8_t {
  kFrameSize,         // macroblocks per frame against MaxFS
  kWidth,             // PicWidthInMbs against Sqrt(8 * MaxFS)
  kHeight,            // FrameHeightInMbs against Sqrt(8 * MaxFS)
  kMacroblockRate,    // macroblocks per second, rounded up, against MaxMBPS
  kNalBitRate,        // bit/s against MaxBR * cpbBrNalFactor
  kNalCpbSize,        // bits against MaxCPB * cpbBrNalFactor
  kVclBitRate,        // bit/s against MaxBR * cpbBrVclFactor
  kVclCpbSize,        // bits against MaxCPB * cpbBrVclFactor
  kContainerBitRate,  // a container's peak bit/s, with no HRD in the SPS, as the NAL HRD's
  kDpbFrames,         // frames the DPB holds against MaxDpbFrames
  kFrameMbsOnly,      // 1 when fields are coded, against 0 where the level allows frames only
  kDirect8x8,         // 1 when direct_8x8_inference_flag is 0, against 0 where the level needs it
};

struct H264LevelFinding {
  H264Limit limit;
  std::uint64_t needed = 0;
  std::uint64_t allowed = 0;

  bool Exceeds() const { return needed > allowed; }
};

struct H264LevelCheck {
  std::vector<H264LevelFinding> findings;
  // Limits that need an input neither the SPS nor the container gave (no frame rate: the
  // macroblock rate; no HRD nor peak rate: the bit rate).
  std::vector<H264Limit> unknown;
  // Limits only the slices show: MaxVmvR, MinCR, MaxMvsPer2Mb, MinLumaBiPredSize, SliceRate.
  std::span<const std::string_view> unchecked;

  bool Fits() const;
};

// MaxDpbFrames of `level` for frames of `frameSizeMbs` macroblocks: MaxDpbMbs / frameSizeMbs, at
// most 16.
std::uint32_t H264MaxDpbFrames(const H264Level& level, std::uint64_t frameSizeMbs);

// How `sps` fares at `level`, its profile's Table A-2 factors applied.
H264LevelCheck CheckLevel(const H264SpsFields& sps, const H264Level& level,
                          const StreamRates& rates);

// The lowest level (1b between 1 and 1.1) at which `sps`, in the profile `profileIdc`, exceeds
// no limit; none when every level is too small.
const H264Level* LowestLevelThatFits(const H264SpsFields& sps, const StreamRates& rates,
                                     std::uint8_t profileIdc);

// Whether relabelling `sps` from `from` to `to` would change how a decoder outputs its frames:
// with no bitstream_restriction a decoder holds MaxDpbFrames of the level before it must output
// one, so a level that holds fewer frames of this size reorders less.
bool ReorderChangesAtLevel(const H264SpsFields& sps, const H264Level& from, const H264Level& to);

}  // namespace stavrin
