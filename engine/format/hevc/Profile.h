#pragma once
// HEVC's profiles as a profile_tier_level() indicates them (ITU-T H.265 Annex A): their names, as
// reports give them, and the factors by which a profile scales a level's MaxBR and MaxCPB and
// sizes its DPB.

#include <cstdint>
#include <string>
#include <string_view>

#include "Level.h"

namespace stavrin {

// The constraint flags, numbered from general_progressive_source_flag, the first of the 48 bits
// after the compatibility flags. From kMax12Bit on they mean this in the range extensions and
// later profiles (and their compatible streams); one_picture_only sits at the same place in
// Main 10.
enum class HevcConstraint : std::uint8_t {
  kProgressiveSource = 0,
  kInterlacedSource,
  kNonPackedConstraint,
  kFrameOnly,
  kMax12Bit,
  kMax10Bit,
  kMax8Bit,
  kMax422Chroma,
  kMax420Chroma,
  kMaxMonochrome,
  kIntra,
  kOnePictureOnly,
  kLowerBitRate,
  kMax14Bit,
};

struct HevcProfile {
  std::uint8_t space = 0;           // general_profile_space: 0 in every profile Annex A defines
  std::uint8_t idc = 0;             // general_profile_idc
  std::uint32_t compatibility = 0;  // general_profile_compatibility_flag[j] at bit 31 - j
  std::uint64_t constraints = 0;    // the 48 bits, the first at bit 47

  bool CompatibleWith(unsigned j) const { return j < 32 && ((compatibility >> (31 - j)) & 1) != 0; }
  bool Has(HevcConstraint flag) const {
    return ((constraints >> (47 - static_cast<unsigned>(flag))) & 1) != 0;
  }
  // general_profile_idc, or where it is 0, the first profile the compatibility flags claim.
  std::uint8_t EffectiveIdc() const;
};

// "Main", "Main 10", "Main 4:2:2 10 Intra", "Screen-Extended Main 4:4:4"; for a profile_idc
// whose constraint flags match none of its profiles, the family ("Format Range Extensions");
// "profile_idc N" for one Annex A does not name, "profile_space N" outside space 0.
std::string HevcProfileName(const HevcProfile& profile);

// "Main tier", "High tier".
std::string_view HevcTierName(HevcTier tier);

// Table A.10's factors for a profile (Main's for one the table does not name, the least any
// profile allows), and HbrFactor (A.4.2) by which MaxBR grows for the range extensions.
struct HevcProfileFactors {
  std::uint32_t cpbVcl = 1000;  // CpbVclFactor: bits of MaxCPB's unit for the VCL HRD
  std::uint32_t cpbNal = 1100;  // CpbNalFactor: the same for the NAL HRD
  std::uint32_t hbr = 1;        // HbrFactor: BrVclFactor = cpbVcl * hbr, BrNalFactor = cpbNal * hbr
  std::uint32_t maxDpbPicBuf = 6;  // 7 for the screen content coding profiles

  std::uint64_t BrVcl() const { return std::uint64_t{cpbVcl} * hbr; }
  std::uint64_t BrNal() const { return std::uint64_t{cpbNal} * hbr; }
};
HevcProfileFactors HevcFactorsOf(const HevcProfile& profile);

}  // namespace stavrin
