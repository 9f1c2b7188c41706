/*
 * Checks an SPS's fields against one level's limits, recording for each limit the value the stream
 * needs and the value the level allows. It lists separately the limits that lack the data to judge
 * them and the slice limits it never judges. CheckAt does the work. CheckLevel uses the SPS's own
 * profile, and LowestLevelThatFits walks the levels lowest first with a given profile, returning
 * the first level where nothing exceeds. Bit-rate limits are scaled by the profile's Table A-2
 * factors. Rates come from the SPS's VUI timing and HRD, or failing those from the container's
 * StreamRates.
 */
#include "LevelNeeds.h"

#include <algorithm>
#include <array>

namespace stavrin {

namespace {

// The decoded picture buffer never holds more than 16 frames, whatever the level's MaxDpbMbs
// allows.
constexpr std::uint32_t kDpbFramesCap = 16;

// These limits need slice data, so every check lists them as unchecked.
constexpr std::array<std::string_view, 5> kSliceLimits = {"MaxVmvR", "MinCR", "MaxMvsPer2Mb",
                                                          "MinLumaBiPredSize", "SliceRate"};

// A linear search suffices: n is at most 8 × 139264, so the root stays near 1055.
std::uint64_t IntegerSqrt(std::uint64_t n) {
  std::uint64_t root = 0;
  while ((root + 1) * (root + 1) <= n) {
    ++root;
  }
  return root;
}

// Frames per second as a fraction: VUI timing counts a field per tick, so a frame is two ticks
// whether fields or frames are coded; otherwise the container's rate.
std::optional<std::pair<std::uint64_t, std::uint64_t>> FramesPerSecond(const H264SpsFields& sps,
                                                                       const StreamRates& rates) {
  // Example: time_scale 60000 and num_units_in_tick 1001 give 60000/2002, about 29.97 frames per
  // second.
  if (sps.timing) {
    return std::pair{std::uint64_t{sps.timing->timeScale},
                     std::uint64_t{sps.timing->numUnitsInTick} * 2};
  }
  // A container rate with a zero numerator or denominator counts as no rate.
  if (rates.frameRate && rates.frameRate->numerator != 0 && rates.frameRate->denominator != 0) {
    return std::pair{std::uint64_t{rates.frameRate->numerator},
                     std::uint64_t{rates.frameRate->denominator}};
  }
  return std::nullopt;
}

H264LevelCheck CheckAt(const H264SpsFields& sps, const H264Level& level, const StreamRates& rates,
                       std::uint8_t profileIdc) {
  H264LevelCheck check;
  check.unchecked = kSliceLimits;
  auto add = [&check](H264Limit limit, std::uint64_t needed, std::uint64_t allowed) {
    check.findings.push_back({limit, needed, allowed});
  };
  const std::uint64_t frameMbs = sps.FrameSizeMbs();
  add(H264Limit::kFrameSize, frameMbs, level.maxFs);
  // Each side may be at most sqrt(8 × MaxFS) macroblocks. Example: level 4's MaxFS 8192 gives
  // sqrt(65536) = 256.
  const std::uint64_t side = IntegerSqrt(std::uint64_t{level.maxFs} * 8);
  add(H264Limit::kWidth, sps.widthMbs, side);
  add(H264Limit::kHeight, sps.heightMbs, side);

  if (const auto rate = FramesPerSecond(sps, rates)) {
    // Sides are bounded by the reader, so frameMbs * numerator stays within 64 bits.
    const auto [numerator, denominator] = *rate;
    // Rounded up. Example: 120 × 68 = 8160 macroblocks at 30000/1001 gives 244800000 / 1001, about
    // 244555.4, so 244556, within level 4's 245760.
    add(H264Limit::kMacroblockRate, (frameMbs * numerator + denominator - 1) / denominator,
        level.maxMbps);
  } else {
    check.unknown.push_back(H264Limit::kMacroblockRate);
  }

  const std::uint64_t nal = H264NalBitRateFactor(profileIdc);
  const std::uint64_t vcl = H264VclBitRateFactor(profileIdc);
  if (sps.nalHrd) {
    // Example: Main at level 4 is allowed 20000 × 1200 = 24000000 bit/s.
    add(H264Limit::kNalBitRate, sps.nalHrd->bitRate, level.maxBr * nal);
    add(H264Limit::kNalCpbSize, sps.nalHrd->cpbSize, level.maxCpb * nal);
  }
  if (sps.vclHrd) {
    add(H264Limit::kVclBitRate, sps.vclHrd->bitRate, level.maxBr * vcl);
    add(H264Limit::kVclCpbSize, sps.vclHrd->cpbSize, level.maxCpb * vcl);
  }
  // Without either HRD, the container's peak rate is judged by the NAL factor. With no peak rate
  // either, the bit rate is listed as unknown.
  if (!sps.nalHrd && !sps.vclHrd) {
    if (rates.peakBitRate) {
      add(H264Limit::kContainerBitRate, *rates.peakBitRate, level.maxBr * nal);
    } else {
      check.unknown.push_back(H264Limit::kNalBitRate);
    }
  }

  // max_dec_frame_buffering may not be below max_num_ref_frames; a stream that says so still
  // keeps its references.
  const std::uint32_t frames =
      sps.restriction ? std::max(sps.restriction->maxDecFrameBuffering, sps.maxNumRefFrames)
                      : sps.maxNumRefFrames;
  add(H264Limit::kDpbFrames, frames, H264MaxDpbFrames(level, frameMbs));
  // The flags are coded as 0 or 1 so they compare like the numeric limits: 1 for a stream that
  // codes fields, against 0 where the level requires frames only.
  add(H264Limit::kFrameMbsOnly, sps.frameMbsOnly ? 0 : 1, H264LevelFramesOnly(level) ? 0 : 1);
  add(H264Limit::kDirect8x8, sps.direct8x8Inference ? 0 : 1,
      H264LevelNeedsDirect8x8(level) ? 0 : 1);
  return check;
}

}  // namespace

// Unknown and unchecked limits do not count against fitting; only the findings do.
bool H264LevelCheck::Fits() const {
  return std::none_of(findings.begin(), findings.end(),
                      [](const H264LevelFinding& finding) { return finding.Exceeds(); });
}

std::uint32_t H264MaxDpbFrames(const H264Level& level, std::uint64_t frameSizeMbs) {
  // A zero frame size gives the cap instead of a division by zero.
  if (frameSizeMbs == 0) {
    return kDpbFramesCap;
  }
  // Example: level 4's MaxDpbMbs 32768 over 8160 macroblocks gives 4 frames.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(level.maxDpbMbs / frameSizeMbs, kDpbFramesCap));
}

H264LevelCheck CheckLevel(const H264SpsFields& sps, const H264Level& level,
                          const StreamRates& rates) {
  return CheckAt(sps, level, rates, sps.profileIdc);
}

const H264Level* LowestLevelThatFits(const H264SpsFields& sps, const StreamRates& rates,
                                     std::uint8_t profileIdc) {
  for (const H264Level& level : H264Levels()) {
    if (CheckAt(sps, level, rates, profileIdc).Fits()) {
      return &level;
    }
  }
  return nullptr;
}

bool ReorderChangesAtLevel(const H264SpsFields& sps, const H264Level& from, const H264Level& to) {
  // With bitstream_restriction the SPS sizes the reordering itself, whatever the level.
  if (sps.restriction) {
    return false;
  }
  const std::uint64_t frameMbs = sps.FrameSizeMbs();
  // Example: at 8160 macroblocks, moving from level 4 (4 frames) to 3.1 (18000 / 8160 = 2 frames)
  // changes the reordering.
  return H264MaxDpbFrames(to, frameMbs) < H264MaxDpbFrames(from, frameMbs);
}

}  // namespace stavrin
