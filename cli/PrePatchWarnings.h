#pragma once
// What is read and said before a patch: the stream's formats, read once ahead, the warning that
// the chosen profile and level are below what they need, and that of a file edited as a bare
// stream although it is of another kind.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "JobNames.h"
#include "PatchSettings.h"
#include "StreamReport.h"

namespace stavrin::cli {

// What the warning and -l auto judge, read before the patch. -l auto must see every picture
// format, wherever the stream changes format, and the level must be known before the first byte
// is written: it reads the whole stream once more (twice the time of the patch alone). The
// plain warning reads the first MiB only, so that a patch costs one read; it judges the formats
// declared there.
std::optional<StreamReport> Probe(const CommandLine& commandLine, const JobNames& names,
                                  PatchSettings& settings);

// The patch goes ahead in any case; the user decides whether the new declaration is a lie.
std::optional<std::string> BelowNeedsWarning(const StreamReport& probe, const JobNames& names,
                                             std::int32_t profileCode, std::int32_t levelCode,
                                             bool dryRun);

// --target: the value to write (the lowest the target takes that the stream fits, where it takes
// more than one) and a warning for each requirement of the target the stream does not meet,
// which a relabel cannot change. Reads the stream first, as -l auto does where there is a choice
// of levels, and its first MiB otherwise; from a pipe nothing, and it says so.
std::uint8_t PlanTarget(const CommandLine& commandLine, const JobNames& names,
                        PatchSettings& settings, bool regular, std::optional<StreamReport>& probe,
                        std::vector<std::string>& warnings);

// With --format es: a file of a kind stavrin does not read is edited as asked, but its other
// tracks may hold look-alikes of a sequence extension. Nothing when it is of no such kind.
std::optional<std::string> BareStreamWarning(const JobNames& names);

}  // namespace stavrin::cli
