#include "Demux.h"

#include <cstdio>

namespace stavrin {

std::string StreamKeyText(StreamKey key) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", key);
  return text;
}

std::string DemuxFailureText(const ContainerSummary& summary) {
  const std::string name = ContainerFormatName(summary.format);
  // Initialisms are read letter by letter: "an MXF".
  const bool an = name.starts_with("MXF") || name.starts_with("MP4");
  return std::string("it does not parse as ") + (an ? "an " : "a ") + name + " at offset " +
         std::to_string(summary.failureOffset) + ": " + summary.failure.value_or("");
}

void DemuxSink::Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  Payload(stream, copy, offset);
}

}  // namespace stavrin
