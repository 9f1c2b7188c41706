/*
 * Checks a finished patch for --verify and words what was found. Verify takes one of three
 * verifications: the copy's outcome already recorded before it took its name, an in-place check
 * against the recorded changes and patched count, or a comparison of the copy with its source. It
 * turns that outcome into a line in `result` and an end for the file. VerifyBeforeNaming returns a
 * check that the destination runs on the temporary file, and that check fills the same `verified`
 * optional Verify later reads. So a copy is read back once, not twice. DifferenceText words the
 * single difference a failed check carries.
 */
#include "PatchCheck.h"

#include <algorithm>

#include "Terminal.h"
#include "TextFormat.h"
#include "format/h264/Level.h"
#include "format/hevc/Level.h"
#include "io/FileAccess.h"

namespace stavrin::cli {
namespace {

std::string DifferenceText(const VerifyOutcome& verify, Codec carrier) {
  switch (verify.difference) {
    case VerifyOutcome::Difference::kByte:
      return "byte " + std::to_string(verify.offset) + " holds " +
             HexByte(static_cast<std::uint8_t>(verify.found)) + " where " +
             HexByte(static_cast<std::uint8_t>(verify.expected)) + " belongs";
    case VerifyOutcome::Difference::kDestinationShorter:
      return "it ends at byte " + GroupDigits(verify.offset) + ", before the source does";
    case VerifyOutcome::Difference::kDestinationLonger:
      return "it goes on past byte " + GroupDigits(verify.offset) + ", where the source ends";
    case VerifyOutcome::Difference::kNotAnElementaryStream:
      return "a pack start code at byte " + GroupDigits(verify.offset);
    case VerifyOutcome::Difference::kContainerRefused:
      return "the source was refused: " + verify.refusal;
    case VerifyOutcome::Difference::kExtensionCode:
      // For H.264 or HEVC, `found` is a level_idc printed in decimal. For MPEG-2 it is a
      // profile-and-level byte, shown in hex with its meaning.
      if (carrier != Codec::kMpeg2Video) {
        return "the " + std::string(CarrierName(carrier)) + " whose level is at byte " +
               GroupDigits(verify.offset) + " declares level_idc " + std::to_string(verify.found);
      }
      return "the sequence extension at byte " + GroupDigits(verify.offset) + " declares " +
             CodeText(static_cast<std::uint8_t>(verify.found));
    case VerifyOutcome::Difference::kExtensionCount:
      return Extensions(verify.extensions, carrier) + " where " +
             GroupDigits(verify.expectedCount) +
             OneOrMany(verify.expectedCount, " was patched", " were patched");
  }
  // Reached only when `difference` holds a value outside the cases above.
  return "?";
}

}  // namespace

FileResult::End Verify(const CommandLine& commandLine, const JobNames& names,
                       PatchSettings& settings, std::uint8_t indication, std::uint64_t patched,
                       const std::vector<JournalChange>& changes,
                       const std::optional<VerifyOutcome>& copyVerified, Codec carrier,
                       FileResult& result) {
  const bool inPlace = commandLine.inPlace;
  const std::string& checked = inPlace ? names.source : names.dest;
  const std::string shown = Printable(checked);
  const std::optional<FileStatus> status = StatusOfPath(checked);
  // Only checked when no copy verification exists. A device or pipe cannot be read back, so the
  // file is counted done, not failed, and is said to be unverified.
  if (!copyVerified && status && status->kind != FileKind::kRegular) {
    result.lines.push_back({shown + ": not verified: not a regular file, it cannot be read back"});
    return FileResult::End::kDone;
  }
  // The scope repeats the job's format, pid, per-stream codes, MPEG-2 switch and both levels, so
  // the check expects exactly what the patch was set to write.
  const VerifyScope scope{commandLine.format,
                          commandLine.pid,
                          settings.streamLevelCodes,
                          settings.relabelMpeg2,
                          static_cast<std::uint8_t>(settings.h264Level),
                          static_cast<std::uint8_t>(settings.hevcLevel)};
  // A copy verified before naming is reused as is. An in-place check needs `patched` and
  // `changes`, which are gathered before each write.
  const VerifyOutcome verify =
      copyVerified ? *copyVerified
      : inPlace ? VerifyInPlace(names.source, indication, patched, changes, &settings.stopRequested,
                                scope)
                : VerifyCopy(names.source, names.dest, indication, &settings.stopRequested, scope);
  switch (verify.end) {
    case VerifyOutcome::End::kVerified:
      if (!commandLine.quiet) {
        // True when any stream was given a level other than the one in `indication`. For example,
        // one PID set to a lower level makes the line say "the code chosen for its stream" instead
        // of a single code.
        const bool ownLevels =
            std::any_of(settings.streamLevelCodes.begin(), settings.streamLevelCodes.end(),
                        [&](const auto& own) { return own.second != LevelCodeOf(indication); });
        const bool parameterSets = carrier != Codec::kMpeg2Video;
        const H264Level* h264 = H264LevelOfIdc(static_cast<std::uint8_t>(settings.h264Level));
        const HevcLevel* hevc = HevcLevelOfIdc(static_cast<std::uint8_t>(settings.hevcLevel));
        // An idc that names no known level shows as "?".
        const std::string_view name =
            carrier == Codec::kHevc ? (hevc ? hevc->name : "?") : (h264 ? h264->name : "?");
        result.lines.push_back({shown + ": verified (" + Extensions(verify.extensions, carrier) +
                                Declare(verify.extensions) +
                                (parameterSets ? "level " + std::string(name)
                                 : ownLevels   ? std::string("the code chosen for its stream")
                                               : CodeText(indication)) +
                                ")"});
      }
      return FileResult::End::kDone;
    case VerifyOutcome::End::kDiffers:
      result.lines.push_back({shown + ": verify failed: " + DifferenceText(verify, carrier)});
      return FileResult::End::kFailed;
    case VerifyOutcome::End::kOpenFailed:
    // Open and read failures are worded alike. `verify.path` may already be the destination's
    // name, renamed by VerifyBeforeNaming.
    case VerifyOutcome::End::kReadFailed:
      result.lines.push_back(
          {shown + ": verify failed: " + Cannot("read", verify.path, verify.systemError)});
      return FileResult::End::kFailed;
    // A stop during the read-back ends as stopped, not failed, so the caller can tell the two
    // apart.
    case VerifyOutcome::End::kStopped:
      result.lines.push_back({shown + ": verify interrupted"});
      return FileResult::End::kStopped;
  }
  // Reached only when `end` holds a value outside the cases above.
  return FileResult::End::kFailed;
}

// --verify in copy mode: the copy is read back before it takes its name, so that one that fails
// leaves the old destination, or none. (A device is written where it stands, and read back, if
// at all, after the job.) The outcome goes to `verified`.

AtomicDestinations::Check VerifyBeforeNaming(const CommandLine& commandLine, const JobNames& names,
                                             PatchSettings& settings, std::uint8_t indication,
                                             std::optional<VerifyOutcome>& verified) {
  // Everything but `indication` is captured by reference. The command line, names, settings and
  // `verified` must outlive the destination that holds this check.
  return [&commandLine, &names, &settings, indication, &verified](const std::string& temporary) {
    verified =
        VerifyCopy(names.source, temporary, indication, &settings.stopRequested,
                   VerifyScope{commandLine.format, commandLine.pid, settings.streamLevelCodes,
                               settings.relabelMpeg2, static_cast<std::uint8_t>(settings.h264Level),
                               static_cast<std::uint8_t>(settings.hevcLevel)});
    // The temporary file has a name the user never gave, so errors are reported under the
    // destination instead.
    if (verified->path == temporary) {
      verified->path = names.dest;  // the name the user knows it by
    }
    // Any end but kVerified counts as a failed check here, including a stop or a read error.
    return verified->end == VerifyOutcome::End::kVerified;
  };
}

}  // namespace stavrin::cli
