/*
 * Picks the level for -l auto. ChooseFor asks CheckStream for the lowest level a survey fits and
 * writes one line saying which level it is, with the reasons each lower level was rejected.
 * ChooseLevel applies this to the single survey, or, when there are two or more video surveys, to
 * each of them, keeping each stream's level and the highest level overall.
 */
#include "LevelChoice.h"

#include <algorithm>

#include "Terminal.h"
#include "TextFormat.h"
#include "format/mpeg2/StreamJudgement.h"

namespace stavrin::cli {
namespace {

// One stream's choice as a line that begins with `who` ("clip.ts", "clip.ts: PID 0x100").
LevelChoice ChooseFor(const StreamSurvey& survey, const std::string& who,
                      std::int32_t profileCode) {
  const LevelSearch search = CheckStream(survey, profileCode, std::nullopt).lowestLevel;
  std::vector<std::string> reasons;
  for (const LevelRejection& rejection : search.rejected) {
    reasons.push_back(std::string(LevelCodeName(rejection.levelCode)) + ": " +
                      Joined(rejection.reasons, ", "));
  }
  // No level fits: the choice holds no level, and its line lists every rejection.
  if (!search.levelCode) {
    return {std::nullopt,
            {},
            {who + ": no level of " + ProfileCodeName(profileCode) + " profile fits the stream (" +
             Joined(reasons, "; ") + "); nothing written"}};
  }
  return {search.levelCode,
          {},
          {who + ": -l auto chose " + LevelCodeName(*search.levelCode) + " (" +
           (reasons.empty() ? std::string("the lowest level; the stream fits it")
                            : "lower levels do not fit: " + Joined(reasons, "; ")) +
           ")"}};
}

}  // namespace

LevelChoice ChooseLevel(const StreamReport& probe, const JobNames& names,
                        std::int32_t profileCode) {
  const std::string shown = Printable(names.shownSource);
  if (probe.videoSurveys.size() < 2) {
    return ChooseFor(probe.survey, shown, profileCode);
  }
  LevelChoice choice;
  for (const auto& [stream, survey] : probe.videoSurveys) {
    LevelChoice own =
        ChooseFor(survey, shown + ": " + StreamKeyLabel(stream, probe.format), profileCode);
    // The first stream that fits no level ends the whole choice, so no partial choice is returned.
    if (!own.levelCode) {
      return own;  // a patch writes all its streams or none
    }
    choice.streamLevelCodes[stream] = *own.levelCode;
    // The higher level has the lower code.
    choice.levelCode = std::min(choice.levelCode.value_or(*own.levelCode), *own.levelCode);
    choice.lines.push_back(own.lines.front());
  }
  return choice;
}

}  // namespace stavrin::cli
