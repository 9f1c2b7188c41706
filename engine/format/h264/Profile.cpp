/*
 * Classifies H.264 profile_idc values and names them for reports. H264ProfileHasChromaInfo holds
 * the one list of profiles whose SPS carries chroma format, bit depths and scaling matrices, and
 * H264ProfileKnown adds Baseline, Main and Extended to that list, so the two sets change together.
 * H264ProfileName picks a name by profile_idc, then uses the constraint flags to tell apart
 * profiles that share one.
 */
#include "Profile.h"

namespace stavrin {

bool H264ProfileHasChromaInfo(std::uint8_t profileIdc) {
  switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

bool H264ProfileKnown(std::uint8_t profileIdc) {
  return profileIdc == 66 || profileIdc == 77 || profileIdc == 88 ||
         H264ProfileHasChromaInfo(profileIdc);
}

std::string H264ProfileName(std::uint8_t profileIdc, std::uint8_t constraints) {
  const bool set1 = (constraints & 0x40) != 0;
  const bool set3 = (constraints & 0x10) != 0;
  const bool set4 = (constraints & 0x08) != 0;
  const bool set5 = (constraints & 0x04) != 0;
  switch (profileIdc) {
    case 66:
      return set1 ? "Constrained Baseline" : "Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      // Both set4 and set5 give Constrained High, and set4 alone gives Progressive High, so the
      // test order matters: constraints 0x0C name Constrained High, and 0x08 names Progressive
      // High.
      return set4 && set5 ? "Constrained High" : set4 ? "Progressive High" : "High";
    case 110:
      return set3 ? "High 10 Intra" : set4 ? "Progressive High 10" : "High 10";
    case 122:
      return set3 ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244:
      return set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44:
      return "CAVLC 4:4:4 Intra";
    case 83:
      return "Scalable Baseline";
    case 86:
      return "Scalable High";
    case 118:
      return "Multiview High";
    case 128:
      return "Stereo High";
    case 134:
      return "MFC High";
    case 138:
      return "Multiview Depth High";
    default:
      // Known values without a case here, such as 139 and 135, are named by number, for example
      // "profile_idc 139".
      return "profile_idc " + std::to_string(profileIdc);
  }
}

}  // namespace stavrin
