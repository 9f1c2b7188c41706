#pragma once
// Whether an HEVC stream fits a level and tier, judged from its SPS alone (with a container's
// frame rate and bit rate where the SPS gives none): each limit of Annex A (A.4) the SPS can
// show, what the stream needs and what the level allows. Limits only the PPS or the slices show
// are named, not judged.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Level.h"
#include "SpsFields.h"
#include "format/h264/LevelNeeds.h"  // StreamRates

namespace stavrin {

enum class HevcLimit : std::uint8_t {
  kTier,              // 1 for High tier, against 0 at a level without one
  kPictureSize,       // PicSizeInSamplesY against MaxLumaPs
  kWidth,             // pic_width_in_luma_samples against Sqrt(8 * MaxLumaPs)
  kHeight,            // pic_height_in_luma_samples against Sqrt(8 * MaxLumaPs)
  kLumaSampleRate,    // luma samples per second, rounded up, against MaxLumaSr
  kNalBitRate,        // bit/s against BrNalFactor * MaxBR
  kNalCpbSize,        // bits against CpbNalFactor * MaxCPB
  kVclBitRate,        // bit/s against BrVclFactor * MaxBR
  kVclCpbSize,        // bits against CpbVclFactor * MaxCPB
  kContainerBitRate,  // a container's peak bit/s, with no HRD in the SPS, as the NAL HRD's
  kDpbSize,           // sps_max_dec_pic_buffering_minus1 + 1 against MaxDpbSize
};

struct HevcLevelFinding {
  HevcLimit limit;
  std::uint64_t needed = 0;
  std::uint64_t allowed = 0;

  bool Exceeds() const { return needed > allowed; }
};

struct HevcLevelCheck {
  std::vector<HevcLevelFinding> findings;
  // Limits that need an input neither the SPS nor the container gave (no frame rate: the luma
  // sample rate; no HRD nor peak rate: the bit rate).
  std::vector<HevcLimit> unknown;
  // Limits the PPS or the slices show: MaxSliceSegmentsPerPicture, MaxTileRows, MaxTileCols,
  // MinCr.
  std::span<const std::string_view> unchecked;

  bool Fits() const;
};

// MaxDpbSize (A.4.2) at `level` for pictures of `pictureSize` luma samples, with the profile's
// maxDpbPicBuf: 4, 2 and 4/3 times it for pictures up to a quarter, a half and three quarters of
// MaxLumaPs, at most 16.
std::uint32_t HevcMaxDpbSize(const HevcLevel& level, std::uint64_t pictureSize,
                             std::uint32_t maxDpbPicBuf);

// How `sps` fares at `level` in `tier`, its profile's factors applied.
HevcLevelCheck CheckLevel(const HevcSpsFields& sps, const HevcLevel& level, HevcTier tier,
                          const StreamRates& rates);

// The lowest level at which `sps` in `tier` exceeds no limit; none when every level is too small
// (a High tier stream is judged from level 4 on).
const HevcLevel* LowestLevelThatFits(const HevcSpsFields& sps, const StreamRates& rates,
                                     HevcTier tier);

}  // namespace stavrin
