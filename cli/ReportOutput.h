#pragma once
// The report of --info: a human-readable block per file, or one JSON document for all files.

#include <cstdint>
#include <optional>
#include <string>

#include "StreamReport.h"

namespace stavrin::cli {

struct ReportChoice {
  std::optional<std::int32_t> profileCode;  // set when chosen on the command line
  std::optional<std::int32_t> levelCode;
};

// The report of one video stream of a container, as if it were a stream of its own, with the
// container's copies of its indication.
StreamReport VideoStreamReport(const StreamReport& report, StreamKey key);

std::string FormatReportText(const StreamReport& report, const ReportChoice& choice);

class JsonWriter;
void WriteReportJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice);
void WriteReportErrorJson(JsonWriter& json, const std::string& path, const std::string& error);

}  // namespace stavrin::cli
