#pragma once
// The names of H.264's profiles, as reports give them: by profile_idc and, where they tell two
// profiles apart, the constraint flags (Annex A).

#include <cstdint>
#include <string>

namespace stavrin {

// Whether an SPS of the profile says its chroma format, bit depths and scaling matrices: the
// High profiles and those built on them (SVC, MVC).
bool H264ProfileHasChromaInfo(std::uint8_t profileIdc);

// Whether Annex A (or G, H) defines the profile: Baseline, Main, Extended and the above.
bool H264ProfileKnown(std::uint8_t profileIdc);

// "High", "Constrained Baseline", "High 10 Intra"; "profile_idc N" for one Annex A does not name.
std::string H264ProfileName(std::uint8_t profileIdc, std::uint8_t constraints);

}  // namespace stavrin
