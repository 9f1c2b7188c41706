#include "StreamCheck.h"

namespace stavrin::cli {
namespace {

FitCheck CheckLevel(const std::string& name, const std::optional<LevelLimits>& limits,
                    const std::optional<PictureFormat>& picture) {
  FitCheck check{name, std::nullopt, {}};
  if (limits && picture) {
    check.problems = LimitsExceeded(*picture, *limits);
    check.fits = check.problems.empty();
  }
  return check;
}

FitCheck CheckProfile(const std::string& name, const std::vector<ChromaFormat>& allowed,
                      const std::optional<PictureFormat>& picture) {
  FitCheck check{name, std::nullopt, {}};
  if (!allowed.empty() && picture) {
    check.problems = ChromaNotAllowed(*picture, allowed, name);
    check.fits = check.problems.empty();
  }
  return check;
}

}  // namespace

StreamChecks CheckStream(const StreamReport& report, std::optional<std::int32_t> profileCode,
                         std::optional<std::int32_t> levelCode) {
  StreamChecks checks;
  const std::optional<PictureFormat> picture = report.Picture();
  if (report.firstExtension) {
    const ProfileLevelName declared = DecodeProfileAndLevel(report.firstExtension->profileAndLevel);
    checks.declaredProfile = CheckProfile(declared.profile, declared.chromaFormats, picture);
    checks.declaredLevel = CheckLevel(declared.level, declared.limits, picture);
  }
  if (profileCode) {
    checks.chosenProfile =
        CheckProfile(ProfileCodeName(*profileCode), ProfileChromaFormats(*profileCode), picture);
  }
  if (levelCode) {
    checks.chosenLevel =
        CheckLevel(LevelCodeName(*levelCode), MainProfileLimits(*levelCode), picture);
  }
  return checks;
}

std::vector<std::string> StreamWarnings(const StreamReport& report) {
  std::vector<std::string> warnings;
  if (report.IsProgramStream()) {
    warnings.push_back("a program stream (pack start code at offset " +
                       std::to_string(*report.firstPackOffset) +
                       "), not an elementary stream: a patch stops there");
  }
  if (report.transportPacketSize != 0) {
    warnings.push_back("looks like a transport stream (" +
                       std::to_string(report.transportPacketSize) +
                       "-byte packets), not an elementary stream");
  }
  if (report.sequenceHeaders == 0 && !report.interrupted) {
    warnings.push_back("no sequence header: not an MPEG video elementary stream");
  } else if (report.sequenceExtensions == 0 && !report.interrupted) {
    warnings.push_back("no sequence extension: an MPEG-1 stream, or not MPEG-2 video");
  }
  if (report.truncatedExtension) {
    warnings.push_back("the stream ends inside a sequence extension");
  }
  return warnings;
}

std::vector<std::string> BelowStreamNeeds(const StreamReport& report, std::int32_t profileCode,
                                          std::int32_t levelCode) {
  const StreamChecks checks = CheckStream(report, profileCode, levelCode);
  std::vector<std::string> below;
  for (const std::string& problem : checks.chosenProfile->problems) {
    below.push_back(problem);
  }
  for (const std::string& problem : checks.chosenLevel->problems) {
    below.push_back(checks.chosenLevel->name + " level: " + problem);
  }
  return below;
}

}  // namespace stavrin::cli
