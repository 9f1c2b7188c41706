#pragma once
// --dry-run: what a run would do to each source, and whether it would fail, with nothing written.

#include <cstdint>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "FileResult.h"
#include "JobNames.h"

namespace stavrin::cli {

// --dry-run: what the patch would do to each sequence extension; false when it would refuse.
bool DescribeDryRun(const CommandLine& commandLine, const JobNames& names, std::uint8_t indication,
                    FileResult& result);

// --dry-run: the opens the job would make, made and undone (a copy's hidden file is removed
// unwritten; a source to patch in place is opened for writing and closed), so that a run that
// would fail there is said to fail, in its own words. Nothing when they would succeed.
std::optional<std::string> DryRunOpenFailure(const CommandLine& commandLine, const JobNames& names);

}  // namespace stavrin::cli
