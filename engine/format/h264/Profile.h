#pragma once
// The names of H.264's profiles, as reports give them: by profile_idc and, where they tell two
// profiles apart, the constraint flags (Annex A).

#include <cstdint>
#include <string>

namespace stavrin {

// "High", "Constrained Baseline", "High 10 Intra"; "profile_idc N" for one Annex A does not name.
std::string H264ProfileName(std::uint8_t profileIdc, std::uint8_t constraints);

}  // namespace stavrin
