/*
 * Names a profile and picks its Table A.10 factors by matching a HevcProfile against a constant
 * table of rows. RowOf takes the effective profile_idc and walks the rows in order. It returns the
 * first row whose idc matches and whose flag pattern agrees with the constraint bits, so row order
 * decides between overlapping patterns. When no row matches, HevcProfileName falls back to a
 * family name or the bare idc, and HevcFactorsOf keeps its defaults. HevcFactorsOf then adds
 * HbrFactor and maxDpbPicBuf by the row's idc.
 */
#include "Profile.h"

#include <array>

namespace stavrin {

namespace {

constexpr std::uint8_t kMainIdc = 1;
constexpr std::uint8_t kMain10Idc = 2;
constexpr std::uint8_t kMainStillPictureIdc = 3;
constexpr std::uint8_t kRangeExtensionsIdc = 4;
constexpr std::uint8_t kHighThroughputIdc = 5;
constexpr std::uint8_t kScreenContentIdc = 9;
constexpr std::uint8_t kHighThroughputScreenContentIdc = 11;

// The ten flags a profile sets, clears or leaves free, from general_max_14bit_constraint_flag:
// max_14bit, max_12bit, max_10bit, max_8bit, max_422chroma, max_420chroma, max_monochrome,
// intra, one_picture_only, lower_bit_rate; '1' set, '0' clear, '-' either.
constexpr std::array<HevcConstraint, 10> kRequirementFlags = {
    HevcConstraint::kMax14Bit,      HevcConstraint::kMax12Bit,     HevcConstraint::kMax10Bit,
    HevcConstraint::kMax8Bit,       HevcConstraint::kMax422Chroma, HevcConstraint::kMax420Chroma,
    HevcConstraint::kMaxMonochrome, HevcConstraint::kIntra,        HevcConstraint::kOnePictureOnly,
    HevcConstraint::kLowerBitRate,
};

// Character i of flags rules on kRequirementFlags[i]. Every flags string here is exactly ten
// characters, as Matches reads ten.
struct ProfileRow {
  std::string_view name;
  std::uint8_t idc;
  std::string_view flags;  // kRequirementFlags, as above
  std::uint16_t cpbVcl;
  std::uint16_t cpbNal;
};

// The flags each profile sets (A.3) and its factors (Table A.10).
// clang-format off
constexpr ProfileRow kProfiles[] = {
    {"Main",                                     1, "----------", 1000, 1100},
    {"Main 10",                                  2, "--------0-", 1000, 1100},
    {"Main 10 Still Picture",                    2, "--------1-", 1000, 1100},
    {"Main Still Picture",                       3, "----------", 1000, 1100},
    {"Monochrome",                               4, "-111111001",  667,  733},
    {"Monochrome 10",                            4, "-110111001",  833,  917},
    {"Monochrome 12",                            4, "-100111001", 1000, 1100},
    {"Monochrome 16",                            4, "-000111001", 1333, 1467},
    {"Main 12",                                  4, "-100110001", 1500, 1650},
    {"Main 4:2:2 10",                            4, "-110100001", 1667, 1833},
    {"Main 4:2:2 12",                            4, "-100100001", 2000, 2200},
    {"Main 4:4:4",                               4, "-111000001", 2000, 2200},
    {"Main 4:4:4 10",                            4, "-110000001", 2500, 2750},
    {"Main 4:4:4 12",                            4, "-100000001", 3000, 3300},
    {"Main Intra",                               4, "-11111010-", 1000, 1100},
    {"Main 10 Intra",                            4, "-11011010-", 1000, 1100},
    {"Main 12 Intra",                            4, "-10011010-", 1500, 1650},
    {"Main 4:2:2 10 Intra",                      4, "-11010010-", 1667, 1833},
    {"Main 4:2:2 12 Intra",                      4, "-10010010-", 2000, 2200},
    {"Main 4:4:4 Intra",                         4, "-11100010-", 2000, 2200},
    {"Main 4:4:4 10 Intra",                      4, "-11000010-", 2500, 2750},
    {"Main 4:4:4 12 Intra",                      4, "-10000010-", 3000, 3300},
    {"Main 4:4:4 16 Intra",                      4, "-00000010-", 4000, 4400},
    {"Main 4:4:4 Still Picture",                 4, "-11100011-", 2000, 2200},
    {"Main 4:4:4 16 Still Picture",              4, "-00000011-", 4000, 4400},
    {"High Throughput 4:4:4",                    5, "1111000001", 2000, 2200},
    {"High Throughput 4:4:4 10",                 5, "1110000001", 2500, 2750},
    {"High Throughput 4:4:4 14",                 5, "1000000001", 3500, 3850},
    {"High Throughput 4:4:4 16 Intra",           5, "000000010-", 4000, 4400},
    {"Screen-Extended Main",                     9, "1111110001", 1000, 1100},
    {"Screen-Extended Main 10",                  9, "1110110001", 1000, 1100},
    {"Screen-Extended Main 4:4:4",               9, "1111000001", 2000, 2200},
    {"Screen-Extended Main 4:4:4 10",            9, "1110000001", 2500, 2750},
    {"Screen-Extended High Throughput 4:4:4",   11, "1111000001", 2000, 2200},
    {"Screen-Extended High Throughput 4:4:4 10",11, "1110000001", 2500, 2750},
    {"Screen-Extended High Throughput 4:4:4 14",11, "1000000001", 3500, 3850},
};
// clang-format on

bool Matches(const ProfileRow& row, const HevcProfile& profile, std::uint8_t idc) {
  // idc is the effective profile_idc from RowOf, not the raw field, so a stream with
  // general_profile_idc 0 can still match.
  if (row.idc != idc) {
    return false;
  }
  for (std::size_t i = 0; i < kRequirementFlags.size(); ++i) {
    const char wanted = row.flags[i];
    // '-' skips the flag, '1' needs it set and '0' needs it clear. For example, Main 10 is
    // "--------0-", so only one_picture_only must be clear. When it is set, the next row, Main 10
    // Still Picture, matches instead.
    if (wanted != '-' && profile.Has(kRequirementFlags[i]) != (wanted == '1')) {
      return false;
    }
  }
  return true;
}

const ProfileRow* RowOf(const HevcProfile& profile) {
  // Only profile_space 0 has rows; any other space matches nothing.
  if (profile.space != 0) {
    return nullptr;
  }
  const std::uint8_t idc = profile.EffectiveIdc();
  // The first match wins. For idc 1, 2 and 3 the rows together leave every flag free, so such
  // profiles always find a row.
  for (const ProfileRow& row : kProfiles) {
    if (Matches(row, profile, idc)) {
      return &row;
    }
  }
  return nullptr;
}

// Names profile_idc values that reach here without a matching row. An empty view means the idc has
// no name here.
std::string_view FamilyName(std::uint8_t idc) {
  switch (idc) {
    case kRangeExtensionsIdc:
      return "Format Range Extensions";
    case kHighThroughputIdc:
      return "High Throughput";
    case 6:
      return "Multiview Main";
    case 7:
      return "Scalable Main";
    case 8:
      return "3D Main";
    case kScreenContentIdc:
      return "Screen Content Coding Extensions";
    case 10:
      return "Scalable Format Range Extensions";
    case kHighThroughputScreenContentIdc:
      return "High Throughput Screen Content Coding Extensions";
    default:
      return {};
  }
}

}  // namespace

std::uint8_t HevcProfile::EffectiveIdc() const {
  if (idc != 0) {
    return idc;
  }
  // Compatibility flag 0 is never consulted, and the lowest set flag from 1 to 31 wins. For
  // example, idc 0 with flags 2 and 4 set gives 2; no flag set gives 0.
  for (unsigned j = 1; j < 32; ++j) {
    if (CompatibleWith(j)) {
      return static_cast<std::uint8_t>(j);
    }
  }
  return 0;
}

std::string HevcProfileName(const HevcProfile& profile) {
  if (profile.space != 0) {
    // std::to_string sees the uint8_t promoted to int, so it prints digits, as in "profile_space
    // 1".
    return "profile_space " + std::to_string(profile.space);
  }
  if (const ProfileRow* row = RowOf(profile)) {
    return std::string(row->name);
  }
  const std::uint8_t idc = profile.EffectiveIdc();
  const std::string_view family = FamilyName(idc);
  // With no row, this gives a family name for a known extension idc, or else "profile_idc N".
  // "profile_idc 0" appears when neither the idc nor any compatibility flag names a profile.
  return family.empty() ? "profile_idc " + std::to_string(idc) : std::string(family);
}

std::string_view HevcTierName(HevcTier tier) {
  return tier == HevcTier::kHigh ? "High tier" : "Main tier";
}

HevcProfileFactors HevcFactorsOf(const HevcProfile& profile) {
  HevcProfileFactors factors;
  const ProfileRow* row = RowOf(profile);
  // Without a row the defaults stand: Main's CPB factors, HbrFactor 1 and maxDpbPicBuf 6.
  if (row == nullptr) {
    return factors;
  }
  factors.cpbVcl = row->cpbVcl;
  factors.cpbNal = row->cpbNal;
  const bool lowerBitRate = profile.Has(HevcConstraint::kLowerBitRate);
  switch (row->idc) {
    case kMainIdc:
    case kMain10Idc:
    case kMainStillPictureIdc:
      break;  // no HbrFactor: their lower_bit_rate bit is reserved
    case kHighThroughputIdc:
    case kHighThroughputScreenContentIdc:
      // High Throughput 4:4:4 16 Intra gets 12 with lower_bit_rate set and 24 with it clear. The
      // other High Throughput rows require intra clear and get 6.
      factors.hbr = profile.Has(HevcConstraint::kIntra) ? (lowerBitRate ? 12 : 24) : 6;
      break;
    default:
      // This covers the rows of idc 4 and 9. For example, Main 4:2:2 10 with lower_bit_rate clear
      // gets 2, so BrNalFactor = 1833 * 2 = 3666.
      factors.hbr = lowerBitRate ? 1 : 2;
      break;
  }
  // Only idc 9 and 11 get 7, which HevcMaxDpbSize then scales by picture size.
  if (row->idc == kScreenContentIdc || row->idc == kHighThroughputScreenContentIdc) {
    factors.maxDpbPicBuf = 7;
  }
  return factors;
}

}  // namespace stavrin
