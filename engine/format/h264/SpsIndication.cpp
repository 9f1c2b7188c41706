#include "SpsIndication.h"

#include "BitReader.h"

#include <algorithm>
#include <array>
#include <utility>

namespace stavrin {

namespace {

constexpr std::uint8_t kEscape = 0x03;

// Where each run of "00 00 x" with x up to 0x03 begins in `bytes` from `from` to `to`, and x:
// the escapes, and anything a decoder would take for a start code or an escape.
std::vector<std::pair<std::size_t, std::uint8_t>> EscapeShapes(std::span<const std::uint8_t> bytes,
                                                               std::size_t from, std::size_t to) {
  std::vector<std::pair<std::size_t, std::uint8_t>> shapes;
  for (std::size_t i = from; i + 2 < to; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] <= kEscape) {
      shapes.emplace_back(i, bytes[i + 2]);
    }
  }
  return shapes;
}

}  // namespace

std::optional<SpsIndication> ReadSpsIndication(std::span<const std::uint8_t> nal) {
  if (nal.empty() || H264NalType(nal[0]) != kH264SpsType) {
    return std::nullopt;
  }
  // The payload's bytes 0, 1 and 2, where they lie with the escapes before them.
  constexpr std::size_t kPayloadAt = 1;
  std::array<std::size_t, 3> at{};
  std::size_t found = 0;
  ForEachUnescaped(nal.subspan(kPayloadAt, std::min<std::size_t>(nal.size() - kPayloadAt, 8)),
                   [&](std::uint8_t, std::size_t i) {
                     if (found < at.size()) {
                       at[found++] = kPayloadAt + i;
                     }
                   });
  if (found < at.size()) {
    return std::nullopt;
  }
  return SpsIndication{at[0], at[1], at[2], nal[at[0]], nal[at[1]], nal[at[2]]};
}

std::optional<std::vector<ByteEdit>> SpsLevelEdit(std::span<const std::uint8_t> nal,
                                                  const SpsIndication& sps,
                                                  const H264Level& level) {
  const H264LevelBytes target = H264LevelBytesFor(sps.profileIdc, sps.constraints, level);
  const std::uint8_t constraints = target.constraints;
  std::vector<ByteEdit> edits;
  if (constraints != sps.constraints) {
    edits.push_back({sps.constraintsAt, sps.constraints, constraints});
  }
  if (target.levelIdc != sps.levelIdc) {
    edits.push_back({sps.levelAt, sps.levelIdc, target.levelIdc});
  }
  if (edits.empty()) {
    return edits;
  }
  // The escapes a decoder finds around the changed bytes must stay where they are.
  const auto first = static_cast<std::size_t>(edits.front().offset);
  const auto last = static_cast<std::size_t>(edits.back().offset);
  const std::size_t from = first >= 2 ? first - 2 : 0;
  const std::size_t to = std::min(nal.size(), last + 3);
  std::vector<std::uint8_t> after(nal.begin() + static_cast<std::ptrdiff_t>(from),
                                  nal.begin() + static_cast<std::ptrdiff_t>(to));
  for (const ByteEdit& edit : edits) {
    after[static_cast<std::size_t>(edit.offset) - from] = edit.value;
  }
  if (EscapeShapes(nal.subspan(from, to - from), 0, to - from) !=
      EscapeShapes(after, 0, after.size())) {
    return std::nullopt;
  }
  return edits;
}

}  // namespace stavrin
