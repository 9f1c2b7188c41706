#include "LevelChoice.h"

#include "Terminal.h"
#include "TextFormat.h"
#include "format/StreamJudgement.h"

namespace stavrin::cli {

LevelChoice ChooseLevel(const StreamReport& probe, const JobNames& names,
                        std::int32_t profileCode) {
  const LevelSearch search = CheckStream(probe.survey, profileCode, std::nullopt).lowestLevel;
  std::vector<std::string> reasons;
  for (const LevelRejection& rejection : search.rejected) {
    reasons.push_back(std::string(LevelCodeName(rejection.levelCode)) + ": " +
                      Joined(rejection.reasons, ", "));
  }
  const std::string shown = Printable(names.shownSource);
  if (!search.levelCode) {
    return {std::nullopt, shown + ": no level of " + ProfileCodeName(profileCode) +
                              " profile fits the stream (" + Joined(reasons, "; ") +
                              "); nothing written"};
  }
  return {search.levelCode,
          shown + ": -l auto chose " + LevelCodeName(*search.levelCode) + " (" +
              (reasons.empty() ? std::string("the lowest level; the stream fits it")
                               : "lower levels do not fit: " + Joined(reasons, "; ")) +
              ")"};
}

}  // namespace stavrin::cli
