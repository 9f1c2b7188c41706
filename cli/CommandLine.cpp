#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>

#include "ProfileLevel.h"
#include "StartCodeSearch.h"
#include "StavrinVersion.h"

namespace stavrin::cli {
namespace {

const std::map<std::string, std::int32_t> kProfiles = ProfileOptions();
const std::map<std::string, std::int32_t> kLevels = LevelOptions();

int UsageError(const std::string& what) {
  std::fprintf(stderr, "stavrin: %s\nTry 'stavrin --help' for more information.\n", what.c_str());
  return kExitUsage;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
  CLI::App app{"Rewrites the profile and level an MPEG-2 video elementary stream declares.",
               "stavrin"};
  app.set_version_flag("-V,--version",
                       std::string("stavrin " STAVRIN_VERSION " (start-code search: ") +
                           StartCodeSearchName() + ")");
  app.get_formatter()->column_width(22);
  app.footer(
      "Exit status: 0 all done, 1 a job failed, 2 usage error, 128+N stopped by signal N\n"
      "(130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n"
      "Examples:\n"
      "  stavrin --info clip.m2v                 what the stream declares\n"
      "  stavrin -p main -l main clip.m2v        writes clip.m2v.patched.m2v\n"
      "  stavrin -i -l high *.m2v                patches each file in place");

  std::string profile;
  std::string level;
  auto* profileOption =
      app.add_option("-p,--profile", profile, "simple | main | snr | spatial | high (default main)")
          ->transform(CLI::IsMember(kProfiles, CLI::ignore_case).description(""))
          ->type_name("NAME");
  auto* levelOption =
      app.add_option("-l,--level", level, "low | main | high1440 | high (default main)")
          ->transform(CLI::IsMember(kLevels, CLI::ignore_case).description(""))
          ->type_name("NAME");
  auto* outputOption = app.add_option("-o,--output", commandLine.output,
                                      "destination, one SOURCE only (default SOURCE.patched.m2v)")
                           ->type_name("PATH");
  app.add_flag("-i,--in-place", commandLine.inPlace,
               "rewrite SOURCE itself, only the changed bytes");
  app.add_flag("-f,--force", commandLine.force, "overwrite an existing destination");
  app.add_flag("--info", commandLine.info, "report what each stream declares; write nothing");
  app.add_flag("--json", commandLine.json, "with --info: one JSON document on stdout");
  app.add_flag("-q,--quiet", commandLine.quiet, "no progress, no summary");
  // Checked after the parse, so that an unknown option alone is named as such.
  app.add_option("SOURCE", commandLine.sources, "MPEG-2 video elementary streams")->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }

  if (commandLine.sources.empty()) {
    return UsageError("SOURCE is required");
  }
  // IsMember has already turned the names into the map's keys, in lower case.
  if (profileOption->count() > 0) {
    commandLine.profileCode = kProfiles.at(profile);
  }
  if (levelOption->count() > 0) {
    commandLine.levelCode = kLevels.at(level);
  }
  if (commandLine.inPlace && outputOption->count() > 0) {
    return UsageError("--in-place and --output exclude each other");
  }
  if (commandLine.info && (outputOption->count() > 0 || commandLine.inPlace || commandLine.force)) {
    return UsageError("--info writes nothing: it takes no --output, --in-place or --force");
  }
  if (commandLine.json && !commandLine.info) {
    return UsageError("--json goes with --info");
  }
  if (!commandLine.output.empty() && commandLine.sources.size() > 1) {
    return UsageError("--output takes one SOURCE only");
  }
  if (outputOption->count() > 0 && commandLine.output.empty()) {
    return UsageError("--output: the path is empty");
  }
  return std::nullopt;
}

}  // namespace stavrin::cli
