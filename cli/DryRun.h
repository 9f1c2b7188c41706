#pragma once
// --dry-run: what a run would do to each source, and whether it would fail, with nothing written.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "FileResult.h"
#include "JobNames.h"
#include "PatchJob.h"
#include "PatchSettings.h"
#include "container/IndicationCopy.h"

namespace stavrin::cli {

// What a patch gives a video stream's extensions and copies.
using IndicationOf = std::function<std::uint8_t(StreamKey)>;

// --dry-run: what the patch `settings` describe would do to each sequence extension and each
// copy in a container, and how the run would end: the patch runs over a `regular` file in the
// run's `environment`, writing nothing, so a run that would fail fails here in its own words. A
// pipe or a device, read once by the report, is told from the report alone. Streams given a
// level of their own (-l auto) are told of one by one.
FileResult::End DescribeDryRun(const CommandLine& commandLine, const JobNames& names,
                               PatchSettings& settings, JobEnvironment environment, bool regular,
                               FileResult& result);

// --dry-run: the opens the job would make, made and undone (a copy's hidden file is removed
// unwritten; a source to patch in place is opened for writing and closed), so that a run that
// would fail there is said to fail, in its own words. Nothing when they would succeed.
std::optional<std::string> DryRunOpenFailure(const CommandLine& commandLine, const JobNames& names);

}  // namespace stavrin::cli
