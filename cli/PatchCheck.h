#pragma once
// --verify: the result of a patch read back and checked, the copy before it takes its name.

#include <cstdint>
#include <optional>
#include <vector>

#include "AtomicDestination.h"
#include "CommandLine.h"
#include "FileResult.h"
#include "JobNames.h"
#include "PatchSettings.h"
#include "PatchVerification.h"
#include "journal/Journal.h"

namespace stavrin::cli {

// --verify after a completed job: reads the result back; false (and says why) when it is not
// what the patch should give.
// `copyVerified`: the copy's verification, made before it took its name; `carrier`: the codec
// whose units were relabelled (H.264 or HEVC alone, else MPEG-2).
FileResult::End Verify(const CommandLine& commandLine, const JobNames& names,
                       PatchSettings& settings, std::uint8_t indication, std::uint64_t patched,
                       const std::vector<JournalChange>& changes,
                       const std::optional<VerifyOutcome>& copyVerified, Codec carrier,
                       FileResult& result);

// --verify in copy mode: the copy is read back before it takes its name, so that one that fails
// leaves the old destination, or none. (A device is written where it stands, and read back, if
// at all, after the job.) The outcome goes to `verified`.
AtomicDestinations::Check VerifyBeforeNaming(const CommandLine& commandLine, const JobNames& names,
                                             PatchSettings& settings, std::uint8_t indication,
                                             std::optional<VerifyOutcome>& verified);

}  // namespace stavrin::cli
