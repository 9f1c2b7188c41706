/*
 * Builds the CLI11 parser for stavrin's options, parses argv into CommandLine, then checks the
 * combinations the parser cannot. It returns nullopt when the run should go on, or an exit status
 * otherwise. That status is kExitUsage after a message on standard error, or the status of a
 * --help or --version answer once the answer is known to have reached standard output. Option
 * values arrive in locals and become CommandLine's codes only after the parse: names through the
 * option maps, H.264 levels with their matching HEVC level, and --code through ParseIndication.
 * The order of the checks decides which message a run with several faults gets; --undo is settled
 * before SOURCE is required.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>

#include "ProfileLevel.h"
#include "StavrinVersion.h"
#include "Targets.h"
#include "Terminal.h"
#include "container/ContainerFormat.h"
#include "format/h264/Level.h"
#include "format/hevc/Level.h"
#include "scan/StartCodeSearch.h"

namespace stavrin::cli {
namespace {

// Built once at start-up. IsMember rewrites typed names to these keys, which the at() calls after
// the parse rely on to find them.
const std::map<std::string, std::int32_t> kProfiles = ProfileOptions();
const std::map<std::string, std::int32_t> kLevels = LevelOptions();
const std::map<std::string, ContainerHandling> kFormats = {
    {"auto", ContainerHandling::kAuto},
    {"es", ContainerHandling::kElementaryOnly},
    {"ps", ContainerHandling::kProgramStream},
    {"ts", ContainerHandling::kTransportStream},
    {"mxf", ContainerHandling::kMxf},
};

// Every usage fault ends here, with the two-line message and kExitUsage.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "stavrin: %s\nTry 'stavrin --help' for more information.\n", what.c_str());
  return kExitUsage;
}

// --help and --version answer on standard output: an answer that did not arrive (a full disk, a
// closed pipe) is a failure.
// errno is cleared before the answer is written.
int Answered(int status) {
  // Both the iostream and the C stdio buffer are flushed and checked, since output written through
  // either may still be pending.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    // The caller cleared errno first, so any value here was set while writing the answer.
    Complain(Cannot("write", "standard output", errno));
    return kExitFailure;
  }
  return status;
}

// A whole number, 0xNN or decimal, from `least` to `most`. It is handed on in decimal, so that
// CLI11 reads no other notation (octal, binary) into it.
CLI::Validator NumberFrom(std::uint64_t least, std::uint64_t most) {
  // A non-empty returned string rejects the value with that message; an empty one accepts it.
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        // With the --pid range 0 to 0x1FFF, "0x1011" is handed on as "4113", while "0x2000" (8192)
        // is refused with the text as typed.
        const std::optional<std::uint64_t> value = ParseNumber(text);
        if (!value) {
          return "'" + text + "' is not a number";
        }
        if (*value < least || *value > most) {
          return "Value " + text + " not in range " + std::to_string(least) + " to " +
                 std::to_string(most);
        }
        text = std::to_string(*value);
        return {};
      },
      "");
}

// "elementary stream, program stream (VOB, MPG), ... or Matroska (WebM)": the kinds the engine
// reads, so that the help never falls behind them.
std::string ReadKindsText() {
  std::string text;
  for (std::size_t i = 0; i < kReadFormats.size(); ++i) {
    // No separator before the first kind, " or " before the last, ", " elsewhere: one kind reads
    // "A", two "A or B", three "A, B or C".
    text += (i == 0 ? "" : i + 1 == kReadFormats.size() ? " or " : ", ");
    text += ContainerKindWord(kReadFormats[i]);
  }
  return text;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
  CLI::App app{
      "Rewrites the profile and level MPEG-2 video declares, in place or in a copy, in an " +
          ReadKindsText() +
          ", the level of H.264 video in an elementary stream, program stream, transport "
          "stream, M2TS, MP4, QuickTime, Matroska or MXF, and the level of HEVC video in an "
          "elementary stream, program stream, transport stream, M2TS, MP4, QuickTime or Matroska, "
          "with every copy of them the file holds.",
      "stavrin"};
  // The version line also names the start-code search StartCodeSearchName reports.
  app.set_version_flag("-V,--version",
                       std::string("stavrin " STAVRIN_VERSION " (start-code search: ") +
                           StartCodeSearchName() + ")");
  app.get_formatter()->column_width(22);
  app.footer(
      "Exit status: 0 all done, 1 a job failed, 2 usage error, 128+N stopped by signal N\n"
      "(130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n"
      "Examples:\n"
      "  stavrin --info clip.m2v                 what the stream declares\n"
      "  stavrin --check --target dvd *.vob      exit 1, one line each, for what does not fit\n"
      "  stavrin -p main -l main clip.m2v        writes clip.m2v.patched.m2v\n"
      "  stavrin -i -l high *.m2v                patches each file in place\n"
      "  stavrin -i -l 4.1 clip.mp4              H.264, HEVC: every parameter set and copy\n"
      "                                          says level 4.1\n"
      "  stavrin -i --journal undo.txt *.m2v     the same, and undo.txt can take it back\n"
      "  stavrin --undo undo.txt                 puts back every byte the journal names\n"
      "  ffmpeg -i in.mxf -f mpeg2video - | stavrin -l high - -o - > out.m2v");

  std::string profile;
  std::string level;
  // With ignore_case, "MAIN" is stored in profile as the map's key "main".
  auto* profileOption =
      app.add_option("-p,--profile", profile, "simple | main | snr | spatial | high (default main)")
          ->transform(CLI::IsMember(kProfiles, CLI::ignore_case).description(""))
          ->type_name("NAME");
  auto* levelOption =
      app.add_option("-l,--level", level,
                     "low | main | high1440 | high | auto (MPEG-2; default main; auto: the "
                     "lowest the stream fits), or an H.264 or HEVC level: 1, 1b, 1.1 ... 6.2, 41 "
                     "for 4.1 (no default)")
          ->check(
              [](const std::string& text) {
                // Only IsLevelWord is consulted here; which codec the word belongs to is worked
                // out after the parse.
                return IsLevelWord(text) ? std::string()
                                         : "--level: " + text +
                                               " is no level (MPEG-2: low, main, high1440, "
                                               "high; H.264 and HEVC: 1, 1b, 1.1 ... 6.2; or auto)";
              },
              "")
          ->type_name("NAME");
  std::string code;
  auto* codeOption =
      app.add_option("--code", code,
                     "write this profile_and_level_indication, 0xNN or decimal, instead of -p/-l; "
                     "reserved: profile 0, 6, 7, levels other than 2, 4, 6, 8, 10, and with the "
                     "escape bit all but " +
                         EscapedCodesText())
          ->type_name("CODE");
  app.add_flag("--force-code", commandLine.forceCode, "with --code: write a reserved code too");
  app.add_flag("--force-level", commandLine.forceLevel,
               "H.264: relabel to a level whose smaller DPB would change the order frames come out "
               "of a decoder (an SPS without bitstream_restriction)");
  auto* outputOption =
      app.add_option("-o,--output", commandLine.output,
                     "destination, one SOURCE only (default SOURCE.patched.m2v; a container "
                     "keeps its extension: clip.ts.patched.ts)")
          ->type_name("PATH");
  app.add_flag("-i,--in-place", commandLine.inPlace,
               "rewrite SOURCE itself, only the changed bytes");
  app.add_flag("-f,--force", commandLine.force, "overwrite an existing destination");
  app.add_flag("--info", commandLine.info, "report what each stream declares; write nothing");
  app.add_flag("--check", commandLine.check,
               "exit 1 with one line per finding where copies of the indication disagree or the "
               "stream does not fit what it declares (or the --target); write nothing");
  std::string target;
  auto* targetOption =
      app.add_option("--target", target,
                     TargetNames() +
                         ": write (or with --check, check) what this destination "
                         "takes, and say what a relabel cannot fix")
          ->transform(CLI::IsMember(TargetOptionNames(), CLI::ignore_case).description(""))
          ->type_name("NAME");
  app.add_flag("--json", commandLine.json, "with --info or --check: one JSON document on stdout");
  app.add_flag("-q,--quiet", commandLine.quiet, "no progress, no summary");
  app.add_flag("--verify", commandLine.verify,
               "read the result back: only the codes changed, every extension carries its code");
  app.add_flag("--dry-run", commandLine.dryRun,
               "say which files would change, and how; write nothing");
  auto* journalOption = app.add_option("--journal", commandLine.journal,
                                       "with -i: record every change in FILE first, for --undo")
                            ->type_name("FILE");
  auto* undoOption = app.add_option("--undo", commandLine.undo,
                                    "put back what the in-place patches of journal FILE changed")
                         ->type_name("FILE");
  // Through NumberFrom, "0x4" reaches CLI11 as "4", and 0 is refused.
  app.add_option("-j,--jobs", commandLine.jobs, "patch N files at once (default 1)")
      ->transform(NumberFrom(1, kMostJobs))
      ->type_name("N");
  std::string format;
  auto* formatOption =
      app.add_option("--format", format,
                     "auto | es | ps | ts | mxf: what SOURCE holds (default auto: judged by "
                     "content)")
          ->transform(CLI::IsMember(kFormats, CLI::ignore_case).description(""))
          ->type_name("KIND");
  std::uint32_t pid = 0;
  // Read into a 32-bit local, so the range check sees the value before it is narrowed to 16 bits.
  auto* pidOption = app.add_option("--pid", pid,
                                   "in a container, patch only this video stream: its PID "
                                   "(transport stream), stream id (program stream) or track "
                                   "(MXF, MP4, QuickTime, Matroska), as --info names it, e.g. "
                                   "0x1011")
                        ->transform(NumberFrom(0, 0x1FFF))
                        ->type_name("N");
  // Checked after the parse, so that an unknown option alone is named as such.
  app.add_option("SOURCE", commandLine.sources,
                 "MPEG-2 video: an " + ReadKindsText() + "; - reads standard input")
      ->type_name("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // Cleared so that a failure reported by Answered cannot name an errno left over from parsing.
    errno = 0;
    return Answered(app.exit(help));
  } catch (const CLI::CallForVersion& version) {
    errno = 0;
    return Answered(app.exit(version));
  } catch (const CLI::ParseError& error) {
    // The message quotes what was typed, which may hold control characters.
    return UsageError(Printable(error.what()));
  }

  if (formatOption->count() > 0) {
    // at() finds the key, since IsMember has already turned the typed name into one.
    commandLine.format = kFormats.at(format);
  }

  if (pidOption->count() > 0) {
    // Depends on the format having been set just above: --format es with --pid is a usage error.
    if (commandLine.format == ContainerHandling::kElementaryOnly) {
      return UsageError("--pid names a stream inside a container: not with --format es");
    }
    // NumberFrom held pid to 0..0x1FFF, so the narrowing cast keeps every bit.
    commandLine.pid = static_cast<std::uint16_t>(pid);
  }
  // IsMember has already turned the names into the map's keys, in lower case.
  if (profileOption->count() > 0) {
    commandLine.profileCode = kProfiles.at(profile);
  }
  if (levelOption->count() > 0) {
    // The lowered text is compared with kLevelAuto, then looked up first as an MPEG-2 name, and
    // only failing that as an H.264 level.
    const std::string lower = Lowercase(level);
    commandLine.levelAuto = lower == kLevelAuto;
    if (const auto mpeg2 = kLevels.find(lower); mpeg2 != kLevels.end()) {
      commandLine.levelCode = mpeg2->second;
    } else if (const H264Level* h264 = H264LevelNamed(lower)) {
      // Tripling the idc stays within uint8_t: the highest level, 6.2, has idc 62 and gives 186.
      commandLine.h264Level = h264->levelIdc;
      // HEVC numbers its levels 30 times over where H.264 does 10 times: 4.1 is 123 (1b none).
      if (const HevcLevel* hevc = HevcLevelOfIdc(static_cast<std::uint8_t>(h264->levelIdc * 3))) {
        commandLine.hevcLevel = hevc->levelIdc;
      }
    }
  }
  // --undo is settled before SOURCE is required, since it takes none. Each option, source or flag
  // named in onlyUndo turns it into a usage error.
  if (undoOption->count() > 0) {
    if (commandLine.undo.empty()) {
      return UsageError("--undo: the path is empty");
    }
    const bool onlyUndo =
        commandLine.sources.empty() && pidOption->count() == 0 && profileOption->count() == 0 &&
        levelOption->count() == 0 && codeOption->count() == 0 && outputOption->count() == 0 &&
        journalOption->count() == 0 && targetOption->count() == 0 && !commandLine.inPlace &&
        !commandLine.info && !commandLine.check && !commandLine.verify && !commandLine.dryRun;
    if (!onlyUndo) {
      return UsageError("--undo takes its journal only: no SOURCE and no other option");
    }
    return std::nullopt;
  }
  if (commandLine.sources.empty()) {
    return UsageError("SOURCE is required");
  }
  // Checked before --check, so --target with --check passes here. FindTarget gets a name IsMember
  // has already matched to one of TargetOptionNames().
  if (targetOption->count() > 0) {
    if (profileOption->count() > 0 || levelOption->count() > 0 || codeOption->count() > 0) {
      return UsageError("--target sets the profile and level itself: not with -p, -l or --code");
    }
    if (commandLine.info) {
      return UsageError("--target goes with a patch or --check, not with --info");
    }
    commandLine.target = FindTarget(target);
  }
  if (commandLine.check) {
    if (commandLine.info) {
      return UsageError("--check and --info exclude each other");
    }
    // --check refuses every writing option, yet keeps --json, --target and -j.
    if (profileOption->count() > 0 || levelOption->count() > 0 || codeOption->count() > 0 ||
        outputOption->count() > 0 || commandLine.inPlace || commandLine.force ||
        commandLine.verify || commandLine.dryRun || journalOption->count() > 0) {
      return UsageError(
          "--check writes nothing: it takes no -p, -l, --code, --output, --in-place, --force, "
          "--verify, --dry-run or --journal");
    }
  }
  if (codeOption->count() > 0) {
    // ParseIndication reads 0xNN or decimal: "0x48" and "72" give the same byte, and "256" is
    // refused.
    const std::optional<std::uint8_t> value = ParseIndication(code);
    if (!value) {
      return UsageError("--code: " + code + " is not a number from 0 to 255 (0xNN or decimal)");
    }
    if (profileOption->count() > 0 || levelOption->count() > 0) {
      return UsageError("--code and -p/-l exclude each other");
    }
    // A reserved code needs --force-code, and --force-code without --code is refused in the else
    // branch.
    if (IsReservedIndication(*value) && !commandLine.forceCode) {
      return UsageError("--code: " + code +
                        " is a value the standard reserves; --force-code writes it anyway");
    }
    commandLine.code = value;
  } else if (commandLine.forceCode) {
    return UsageError("--force-code goes with --code");
  }
  // Standard input may be the only source, and then it cannot be rewritten in place, verified, or
  // read ahead for -l auto.
  const bool fromStdin = std::find(commandLine.sources.begin(), commandLine.sources.end(),
                                   kStandardStream) != commandLine.sources.end();
  const bool toStdout = commandLine.output == kStandardStream;
  if (fromStdin && commandLine.inPlace) {
    return UsageError("--in-place cannot rewrite standard input (-)");
  }
  if (fromStdin && commandLine.sources.size() > 1) {
    return UsageError("standard input (-) must be the only SOURCE");
  }
  if (commandLine.verify && (fromStdin || toStdout)) {
    return UsageError("--verify reads both files again: not with standard input or output (-)");
  }
  if (commandLine.levelAuto && fromStdin) {
    return UsageError("-l auto reads the stream before the patch: not from standard input (-)");
  }
  // The empty-path message is chosen first, so --journal "" without -i reports the empty path.
  if (journalOption->count() > 0 && (!commandLine.inPlace || commandLine.journal.empty())) {
    return UsageError(commandLine.journal.empty() ? "--journal: the path is empty"
                                                  : "--journal records in-place patches: it "
                                                    "needs --in-place");
  }
  // commandLine.code is set above only for a valid --code, so a bad one has already been reported
  // by this point.
  if (commandLine.info && (commandLine.verify || commandLine.dryRun || commandLine.code ||
                           commandLine.levelAuto || journalOption->count() > 0)) {
    return UsageError(
        "--info writes nothing: it takes no --code, -l auto, --verify, --dry-run or --journal");
  }
  if (commandLine.inPlace && outputOption->count() > 0) {
    return UsageError("--in-place and --output exclude each other");
  }
  if (commandLine.info && (outputOption->count() > 0 || commandLine.inPlace || commandLine.force)) {
    return UsageError("--info writes nothing: it takes no --output, --in-place or --force");
  }
  if (commandLine.json && !commandLine.info && !commandLine.check) {
    return UsageError("--json goes with --info or --check");
  }
  // The text is tested, not the count, so an empty --output passes this test and is caught by the
  // next one.
  if (!commandLine.output.empty() && commandLine.sources.size() > 1) {
    return UsageError("--output takes one SOURCE only");
  }
  if (outputOption->count() > 0 && commandLine.output.empty()) {
    return UsageError("--output: the path is empty");
  }
  return std::nullopt;
}

}  // namespace stavrin::cli
