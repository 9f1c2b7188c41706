/*
 * Tests one SPS against one level and tier by filling findings (what the stream needs beside what
 * the level allows) and a list of limits it could not judge. Fits asks only whether any finding
 * exceeds its bound, so unknown limits never make a level fail. LowestLevelThatFits runs
 * CheckLevel over the levels from the lowest up.
 */
#include "LevelNeeds.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "Profile.h"

namespace stavrin {

namespace {

// MaxDpbSize never rises above 16, however small the picture.
constexpr std::uint32_t kDpbSizeCap = 16;

constexpr std::array<std::string_view, 4> kUnseenLimits = {"MaxSliceSegmentsPerPicture",
                                                           "MaxTileRows", "MaxTileCols", "MinCr"};

// Gives the largest r with r * r <= n by counting up. For example, 8 * 2228224 (level 4) =
// 17825792 gives 4222, since 4223 * 4223 is 17833729.
std::uint64_t IntegerSqrt(std::uint64_t n) {
  std::uint64_t root = 0;
  while ((root + 1) * (root + 1) <= n) {
    ++root;
  }
  return root;
}

// Pictures per second as a fraction: VUI timing counts a picture per tick; a container counts
// frames, two pictures each when the SPS codes fields as pictures.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PicturesPerSecond(const HevcSpsFields& sps,
                                                                         const StreamRates& rates) {
  // VUI timing, when the SPS has it, wins over any container rate: timeScale over numUnitsInTick.
  if (sps.timing) {
    return std::pair{std::uint64_t{sps.timing->timeScale},
                     std::uint64_t{sps.timing->numUnitsInTick}};
  }
  if (rates.frameRate && rates.frameRate->numerator != 0 && rates.frameRate->denominator != 0) {
    // A 25/1 container rate with fieldSeq gives 50/1 pictures per second.
    return std::pair{std::uint64_t{rates.frameRate->numerator} * (sps.fieldSeq ? 2 : 1),
                     std::uint64_t{rates.frameRate->denominator}};
  }
  return std::nullopt;
}

}  // namespace

bool HevcLevelCheck::Fits() const {
  return std::none_of(findings.begin(), findings.end(),
                      [](const HevcLevelFinding& finding) { return finding.Exceeds(); });
}

std::uint32_t HevcMaxDpbSize(const HevcLevel& level, std::uint64_t pictureSize,
                             std::uint32_t maxDpbPicBuf) {
  const std::uint64_t maxLumaPs = level.maxLumaPs;
  std::uint32_t size = maxDpbPicBuf;
  // The thresholds split MaxLumaPs into quarters. At level 4 (2228224) with maxDpbPicBuf 6,
  // 1280x720 (921600) falls in the half band and gets 12. 1920x1080 (2073600) lies above three
  // quarters and keeps 6. The 4/3 case uses integer division, so 6 gives 8.
  if (pictureSize <= maxLumaPs >> 2) {
    size = 4 * maxDpbPicBuf;
  } else if (pictureSize <= maxLumaPs >> 1) {
    size = 2 * maxDpbPicBuf;
  } else if (pictureSize <= (3 * maxLumaPs) >> 2) {
    size = 4 * maxDpbPicBuf / 3;
  }
  return std::min(size, kDpbSizeCap);
}

HevcLevelCheck CheckLevel(const HevcSpsFields& sps, const HevcLevel& level, HevcTier tier,
                          const StreamRates& rates) {
  HevcLevelCheck check;
  // unchecked views a static array, so the span stays valid after the check is returned.
  check.unchecked = kUnseenLimits;
  auto add = [&check](HevcLimit limit, std::uint64_t needed, std::uint64_t allowed) {
    check.findings.push_back({limit, needed, allowed});
  };
  const bool tierExists = level.HasTier(tier);
  // A High tier at a level without one is recorded as needing 1 where 0 is allowed, which alone
  // makes the level fail.
  if (tier == HevcTier::kHigh) {
    add(HevcLimit::kTier, 1, tierExists ? 1 : 0);
  }
  const std::uint64_t pictureSize = sps.PictureSize();
  add(HevcLimit::kPictureSize, pictureSize, level.maxLumaPs);
  const std::uint64_t side = IntegerSqrt(std::uint64_t{level.maxLumaPs} * 8);
  add(HevcLimit::kWidth, sps.codedWidth, side);
  add(HevcLimit::kHeight, sps.codedHeight, side);

  if (const auto rate = PicturesPerSecond(sps, rates)) {
    // Sides are bounded by the reader, so pictureSize * numerator stays within 64 bits.
    const auto [numerator, denominator] = *rate;
    // Rounded up. For example, 1920x1080 at 30000/1001 gives 62208000000 / 1001, which comes to
    // 62145855.
    add(HevcLimit::kLumaSampleRate, (pictureSize * numerator + denominator - 1) / denominator,
        level.maxLumaSr);
  } else {
    check.unknown.push_back(HevcLimit::kLumaSampleRate);
  }

  // Rates at a tier the level does not have are judged by the kTier finding alone.
  if (tierExists) {
    // The factors turn the table's units into bits. Main profile at level 4.1 Main tier allows
    // 20000 * 1100 = 22000000 bit/s for the NAL HRD and 20000 * 1000 for the VCL HRD.
    const HevcProfileFactors factors = HevcFactorsOf(sps.ptl.profile);
    const std::uint64_t maxBr = level.MaxBr(tier);
    const std::uint64_t maxCpb = level.MaxCpb(tier);
    if (sps.nalHrd) {
      add(HevcLimit::kNalBitRate, sps.nalHrd->bitRate, maxBr * factors.BrNal());
      add(HevcLimit::kNalCpbSize, sps.nalHrd->cpbSize, maxCpb * factors.cpbNal);
    }
    if (sps.vclHrd) {
      add(HevcLimit::kVclBitRate, sps.vclHrd->bitRate, maxBr * factors.BrVcl());
      add(HevcLimit::kVclCpbSize, sps.vclHrd->cpbSize, maxCpb * factors.cpbVcl);
    }
    // With no HRD, a container's peak rate is judged against the NAL bound. With neither, the bit
    // rate goes to unknown instead of failing.
    if (!sps.nalHrd && !sps.vclHrd) {
      if (rates.peakBitRate) {
        add(HevcLimit::kContainerBitRate, *rates.peakBitRate, maxBr * factors.BrNal());
      } else {
        check.unknown.push_back(HevcLimit::kNalBitRate);
      }
    }
  }

  const std::uint32_t maxDpbPicBuf = HevcFactorsOf(sps.ptl.profile).maxDpbPicBuf;
  add(HevcLimit::kDpbSize, std::uint64_t{sps.maxDecPicBufferingMinus1} + 1,
      HevcMaxDpbSize(level, pictureSize, maxDpbPicBuf));
  return check;
}

const HevcLevel* LowestLevelThatFits(const HevcSpsFields& sps, const StreamRates& rates,
                                     HevcTier tier) {
  // The first level with no exceeding finding is returned, even if some of its limits stayed
  // unknown.
  for (const HevcLevel& level : HevcLevels()) {
    if (CheckLevel(sps, level, tier, rates).Fits()) {
      return &level;
    }
  }
  return nullptr;
}

}  // namespace stavrin
