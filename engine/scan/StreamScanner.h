#pragma once
// The scanner of one demultiplexed stream, chosen by the stream's codec and framing, and the
// walks a pass makes with it. Each codec's scanner finds the same kinds of things (ScanAction.h);
// what they mean to a patch or a survey is the work's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "H264Scanner.h"
#include "HevcScanner.h"
#include "Mpeg2Scanner.h"
#include "ScanAction.h"
#include "StartCodeIndex.h"
#include "format/Codec.h"

namespace stavrin {

class StreamScanner {
 public:
  // The scanner of a stream of `coding`, writing what `codes` say. With `reportStartCodes`, every
  // unit's start is an action too (for a survey). Only codecs with a scanner (HasScanner) are
  // read.
  static StreamScanner For(const StreamCoding& coding, PatchCodes codes, bool reportStartCodes) {
    switch (coding.codec) {
      case Codec::kH264:
        return StreamScanner(H264Scanner(codes, coding, reportStartCodes));
      case Codec::kHevc:
        return StreamScanner(HevcScanner(codes, coding, reportStartCodes));
      case Codec::kMpeg1Video:  // reads as MPEG-2's
      case Codec::kMpeg2Video:
      case Codec::kOther:  // never handed on: readers select the streams whose codec has one
        break;
    }
    if (codes.profileCode == nullptr || codes.levelCode == nullptr) {
      // No MPEG-2 codes given: a patch refuses the stream, and what is found before the pass
      // ends is never written; the scanner only needs codes to read.
      codes.profileCode = &kNoCode;
      codes.levelCode = &kNoCode;
    }
    return StreamScanner(Mpeg2Scanner(codes, reportStartCodes));
  }

  // Scans `bytes` (stream offset `offset`) from where the last call left off: see the codec's
  // scanner.
  ScanStep Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                std::span<ScanAction> room, StartCodeIndex* index) {
    return std::visit([&](auto& scanner) { return scanner.Scan(bytes, offset, room, index); },
                      scanner_);
  }
  // True when `bytes` hold nothing for the scanner, settled from the piece's `index`: it took
  // them. False, changing nothing, when they need Scan().
  bool PassOver(std::span<const std::uint8_t> bytes, StartCodeIndex& index) {
    // Once a packet: MPEG-2's inline, without the variant's table.
    if (auto* mpeg2 = std::get_if<Mpeg2Scanner>(&scanner_)) [[likely]] {
      return mpeg2->PassOver(bytes, index);
    }
    if (auto* h264 = std::get_if<H264Scanner>(&scanner_)) {
      return h264->PassOver(bytes, index);
    }
    return std::get<HevcScanner>(scanner_).PassOver(bytes, index);
  }

 private:
  static inline const std::atomic<std::int32_t> kNoCode{0};

  explicit StreamScanner(Mpeg2Scanner scanner) : scanner_(std::move(scanner)) {}
  explicit StreamScanner(H264Scanner scanner) : scanner_(std::move(scanner)) {}
  explicit StreamScanner(HevcScanner scanner) : scanner_(std::move(scanner)) {}

  std::variant<Mpeg2Scanner, H264Scanner, HevcScanner> scanner_;
};

// Scans all of `bytes` (stream offset `offset`) and calls `onAction` with each action in order,
// going on after a refusal: for the video inside a container, where a pack start code value means
// nothing. Runs once per packet there, so the room for actions is not cleared.
template <typename OnAction>
[[gnu::noinline]] void ScanEveryActionInFull(StreamScanner& scanner,
                                             std::span<const std::uint8_t> bytes,
                                             std::uint64_t offset, StartCodeIndex* index,
                                             OnAction&& onAction);

// Inline: most packets take the first line only, and the rest would cost them its frame.
template <typename OnAction>
void ScanEveryAction(StreamScanner& scanner, std::span<const std::uint8_t> bytes,
                     std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  if (index != nullptr && scanner.PassOver(bytes, *index)) {
    return;
  }
  ScanEveryActionInFull(scanner, bytes, offset, index, std::forward<OnAction>(onAction));
}

// How far ScanUpToRefusal() went: the bytes consumed, and the offset of the refused byte (the
// last consumed) when a pack start code's value was met.
struct ScannedToRefusal {
  std::size_t consumed = 0;
  std::optional<std::uint64_t> refusedAt;
};

// Scans `bytes` (stream offset `offset`) until a refusal, calling `onAction` with each action
// before it: for an elementary stream, which a pack start code ends.
template <typename OnAction>
ScannedToRefusal ScanUpToRefusal(StreamScanner& scanner, std::span<const std::uint8_t> bytes,
                                 std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  std::array<ScanAction, 256> room{};
  ScannedToRefusal scanned;
  while (scanned.consumed < bytes.size() && !scanned.refusedAt) {
    const ScanStep step =
        scanner.Scan(bytes.subspan(scanned.consumed), offset + scanned.consumed, room, index);
    scanned.consumed += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      if (room[i].kind == ScanAction::kRefuse) {
        scanned.refusedAt = room[i].offset;  // the last action, and its byte the last consumed
      } else {
        onAction(room[i]);
      }
    }
  }
  return scanned;
}

template <typename OnAction>
void ScanEveryActionInFull(StreamScanner& scanner, std::span<const std::uint8_t> bytes,
                           std::uint64_t offset, StartCodeIndex* index, OnAction&& onAction) {
  std::array<ScanAction, 64> room;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ScanStep step = scanner.Scan(bytes.subspan(at), offset + at, room, index);
    at += step.consumed;
    for (std::size_t i = 0; i < step.actions; ++i) {
      onAction(room[i]);
    }
  }
}

}  // namespace stavrin
