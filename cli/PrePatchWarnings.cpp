#include "PrePatchWarnings.h"

#include <vector>

#include "Terminal.h"
#include "TextFormat.h"
#include "format/StreamJudgement.h"

namespace stavrin::cli {

std::optional<StreamReport> Probe(const CommandLine& commandLine, const JobNames& names,
                                  PatchSettings& settings) {
  std::string ignored;
  return ScanStream(names.readPath,
                    ScanOptions{!commandLine.levelAuto, 1u << 20, &settings.stopRequested,
                                commandLine.format, commandLine.pid, names.shownSource},
                    ignored);
}

std::optional<std::string> BelowNeedsWarning(const StreamReport& probe, const JobNames& names,
                                             std::int32_t profileCode, std::int32_t levelCode,
                                             bool dryRun) {
  const std::vector<std::string> below =
      CheckStream(probe.survey, profileCode, levelCode).BelowNeeds();
  if (below.empty()) {
    return std::nullopt;
  }
  return "warning: " + Printable(names.shownSource) + " needs more than " +
         ProfileCodeName(profileCode) + "@" + LevelCodeName(levelCode) + " allows (" +
         Joined(below, "; ") + (dryRun ? "); would patch anyway" : "); patching anyway");
}

std::optional<std::string> BareStreamWarning(const JobNames& names) {
  const ForeignFormat foreign = RecogniseFile(names.readPath);
  if (foreign == ForeignFormat::kNone) {
    return std::nullopt;
  }
  return "warning: " + Printable(names.shownSource) + " is " + ForeignFileName(foreign) +
         ", edited as a bare stream as --format es asks: bytes of its other tracks may change";
}

}  // namespace stavrin::cli
