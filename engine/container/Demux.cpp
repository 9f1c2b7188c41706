/*
 * Turns stream keys and parse failures into message text, and gives DemuxSink's default handling
 * of shared bytes.
 */
#include "Demux.h"

#include <cstdio>

namespace stavrin {

std::string StreamKeyText(StreamKey key) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", key);
  return text;
}

std::string DemuxFailureText(const ContainerSummary& summary) {
  const ContainerWords& words = WordsOf(summary.format);
  return std::string("it does not parse as ") + words.article + " " + words.name + " at offset " +
         std::to_string(summary.failureOffset) + ": " + summary.failure.value_or("");
}

void DemuxSink::Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
                       std::uint64_t offset) {
  // Payload takes writable bytes, so the shared bytes go on as a local copy, and whatever a sink
  // writes into it is dropped on return.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  Payload(stream, copy, offset);
}

}  // namespace stavrin
