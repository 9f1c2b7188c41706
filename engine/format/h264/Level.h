#pragma once
// The levels of H.264 and the limits each sets: ITU-T H.264 (08/2021), Annex A, Table A-1, with
// the factors of Table A-2 by which a profile scales MaxBR and MaxCPB. Level 1b is written two
// ways: level_idc 11 with constraint_set3_flag in the Baseline, Main and Extended profiles, and
// level_idc 9 in the others.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace stavrin {

struct H264Level {
  std::string_view name;  // "4.1", "1b"
  std::uint8_t levelIdc;  // 1b: 9, or 11 with constraint_set3_flag (see H264LevelIdcFor)
  std::uint32_t maxMbps;  // macroblocks per second
  std::uint32_t maxFs;    // macroblocks per frame
  std::uint32_t maxDpbMbs;
  // In units of the profile's factor (Table A-2): bit/s, and bits for MaxCPB; 1000 for the VCL
  // HRD and 1200 for the NAL HRD of Baseline, Main and Extended.
  std::uint32_t maxBr;
  std::uint32_t maxCpb;
  std::uint32_t maxVmvR;  // vertical motion vectors from -maxVmvR to maxVmvR - 0.25
  std::uint8_t minCr;
  std::uint8_t maxMvsPer2Mb;  // 0: no limit

  bool IsOneB() const { return name == "1b"; }
};

// Every level, lowest first (1b between 1 and 1.1).
std::span<const H264Level> H264Levels();

// Whether a profile writes level 1b as level_idc 11 with constraint_set3_flag: Baseline (66),
// Main (77) and Extended (88). In the others constraint_set3_flag means something else (the
// Intra profiles), and 1b is level_idc 9.
constexpr bool OneBByConstraintFlag(std::uint8_t profileIdc) {
  return profileIdc == 66 || profileIdc == 77 || profileIdc == 88;
}

// The level an SPS of `profileIdc` declares with `levelIdc` and `constraintSet3`; none for a
// level_idc the table does not have.
const H264Level* H264LevelDeclared(std::uint8_t profileIdc, std::uint8_t levelIdc,
                                   bool constraintSet3);

// The level Table A-1 numbers `levelIdc`, 1b as 9 (as H264Indication() and the codes say it,
// whatever the profile); none for a level_idc the table does not have.
const H264Level* H264LevelOfIdc(std::uint8_t levelIdc);

// The level a command line names: "4.1", "4" or "4.0", "41" (its level_idc), "1b"; none for
// anything else.
const H264Level* H264LevelNamed(std::string_view text);

// What an SPS of `profileIdc` with the constraint flags `constraints` writes for `level`: its
// level_idc and its constraint flags. In Baseline, Main and Extended constraint_set3_flag says 1b
// and nothing else (it must be 0 at any other level_idc than 11), so it is set for 1b and cleared
// for the others; elsewhere the flags are the profile's own, not a label, and stay.
struct H264LevelBytes {
  std::uint8_t levelIdc = 0;
  std::uint8_t constraints = 0;
};
H264LevelBytes H264LevelBytesFor(std::uint8_t profileIdc, std::uint8_t constraints,
                                 const H264Level& level);

// Table A-2's cpbBrNalFactor of a profile: the bits per second of MaxBR's unit for the NAL HRD
// (1200 for Baseline, Main and Extended; 1500 High; 3600 High 10; 4800 High 4:2:2, 4:4:4 and
// CAVLC 4:4:4 Intra).
std::uint32_t H264NalBitRateFactor(std::uint8_t profileIdc);

// Table A-2's cpbBrVclFactor, the same for the VCL HRD: 1000 for Baseline, Main and Extended;
// 1250 High; 3000 High 10; 4000 High 4:2:2, 4:4:4 and CAVLC 4:4:4 Intra.
std::uint32_t H264VclBitRateFactor(std::uint8_t profileIdc);

// Whether a stream at `level` must code frames only (frame_mbs_only_flag 1): levels up to 2 and
// from 4.2 on. Table A-4 sets this for Main and the High profiles; Baseline codes frames only at
// any level.
bool H264LevelFramesOnly(const H264Level& level);

// Whether a stream at `level` must set direct_8x8_inference_flag: from level 3 on (Table A-4).
bool H264LevelNeedsDirect8x8(const H264Level& level);

}  // namespace stavrin
