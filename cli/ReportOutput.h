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

std::string FormatReportText(const StreamReport& report, const ReportChoice& choice);

class JsonWriter;
void WriteReportJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice);
void WriteReportErrorJson(JsonWriter& json, const std::string& path, const std::string& error);

// 1234567 as "1,234,567".
std::string GroupDigits(std::uint64_t value);

// "1 packet", "1,234 packets": the count and its noun, plural by "s" unless 1.
std::string Plural(std::uint64_t count, const char* noun);

}  // namespace stavrin::cli
