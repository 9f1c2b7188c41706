#pragma once
// Every text the dialog shows of a job. "%s" stands for a path.

namespace stavrin::messages {

inline constexpr const char kErrorCaption[] = "Error";
inline constexpr const char kProcessing[] = "Processing, please wait...";
inline constexpr const char kInputOpenFailed[] = "Could not open the input file!";
inline constexpr const char kOutputOpenFailed[] = "Could not open the output file\n%s!";
inline constexpr const char kProgramStream[] =
    "The input file must be an elementary\nstream, not a program stream.";
// "%s": "an MXF file", "a transport stream" ...
inline constexpr const char kNotElementary[] =
    "The input file must be an elementary\nstream, not %s.";
inline constexpr const char kOutputIsInput[] = "The output file is the input file itself\n%s!";
inline constexpr const char kInputReadFailed[] = "Could not read the input file\n%s!";
inline constexpr const char kOutputWriteFailed[] = "Could not write the output file\n%s!";
inline constexpr const char kContainerRefused[] = "The input file is not patched: %s.";
inline constexpr const char kDoneFormat[] = "Done!  [elapsed: %u sec]";

}  // namespace stavrin::messages
