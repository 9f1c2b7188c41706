/*
 * Reads a source ahead of its patch and words the warnings said before it. Probe and PlanTarget
 * both hand ScanStream the read path, a 1 MiB bound (1u << 20), the job's stop flag and the chosen
 * format and PID. The leading flag of ScanOptions is true where that first MiB is enough. The
 * report they return feeds BelowNeedsWarning and the choice of a target's value. BareStreamWarning
 * looks only at what kind of file the source is.
 */
#include "PrePatchWarnings.h"

#include <vector>

#include "Targets.h"
#include "Terminal.h"
#include "TextFormat.h"
#include "format/mpeg2/StreamJudgement.h"

namespace stavrin::cli {

std::optional<StreamReport> Probe(const CommandLine& commandLine, const JobNames& names,
                                  PatchSettings& settings) {
  // ScanStream's error text is dropped here: the job that follows reads the same path and reports
  // the failure itself.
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
  // dryRun changes only the closing words, "would patch anyway" against "patching anyway".
  return "warning: " + Printable(names.shownSource) + " needs more than " +
         ProfileCodeName(profileCode) + "@" + LevelCodeName(levelCode) + " allows (" +
         Joined(below, "; ") + (dryRun ? "); would patch anyway" : "); patching anyway");
}

std::uint8_t PlanTarget(const CommandLine& commandLine, const JobNames& names,
                        PatchSettings& settings, bool regular, std::optional<StreamReport>& probe,
                        std::vector<std::string>& warnings) {
  const Target& target = *commandLine.target;
  const std::string shown = Printable(names.shownSource);
  // A source that is not a regular file, such as a pipe, cannot be read twice. So nothing is
  // scanned, probe stays as it was given, and the target's last indication is written.
  if (!regular) {
    warnings.push_back("warning: " + shown + " is not read before the patch: what " + target.title +
                       " takes is not checked");
    return target.indications.back();
  }
  std::string ignored;
  probe = ScanStream(names.readPath,
                     ScanOptions{target.indications.size() == 1, 1u << 20, &settings.stopRequested,
                                 commandLine.format, commandLine.pid, names.shownSource},
                     ignored);
  if (!probe) {
    return target.indications.back();  // the job says why it cannot be read
  }
  const std::uint8_t indication = TargetIndication(target, &probe->survey);
  for (const std::string& unmet : UnmetRequirements(target, probe->survey, indication)) {
    warnings.push_back("warning: " + shown + " for " + target.title + ": " + unmet +
                       (commandLine.dryRun ? "; a relabel cannot fix this, would patch anyway"
                                           : "; a relabel cannot fix this, patching anyway"));
  }
  return indication;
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
