#pragma once
// The patch of one stretch of a stream: scan its bytes, make the replacements, write them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "ExtensionScanner.h"
#include "PatchWriter.h"
#include "StreamPass.h"

namespace stavrin {

// Gathered in-place edits a job holds at most before it writes them as it goes (a pathological
// stream of nothing but sequence extensions); real streams have a few per second of video.
inline constexpr std::uint64_t kMostGatheredEdits = 1u << 18;

class PatchWork final : public StretchWork {
 public:
  struct InPlace {
    File* writeAtOnce = nullptr;  // null: gather the edits
    // Gathered edits of the whole job; a stretch ends with kStopped and overflowed() when they
    // pass kMostGatheredEdits.
    std::atomic<std::uint64_t>* gatheredTotal = nullptr;
    // In order only: called with the edits gathered so far when they reach kMostGatheredEdits,
    // to write and forget them; false when writing them failed.
    std::function<bool(InPlaceEdits&)> flush;
  };

  // Copy mode: replacements are made in the pieces, which `writer` writes.
  PatchWork(PatchCodes codes, CopyWriter& writer)
      : scanner_(codes), writer_(&writer), edits_(nullptr) {}
  // In place.
  PatchWork(PatchCodes codes, const InPlace& inPlace)
      : scanner_(codes), inPlace_(inPlace), edits_(inPlace.writeAtOnce) {}

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override;
  bool AtSafePoint() const override { return !scanner_.InsideExtension(); }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override;

  // Sequence extensions whose first byte was replaced (copy mode), or whose edits are complete
  // (in place: written, or gathered to be written).
  std::uint64_t extensions() const { return writer_ != nullptr ? replaced_ : edits_.Count(); }
  InPlaceEdits& edits() { return edits_; }
  // In place, written at once: the write of an edit failed.
  bool writeFailed() const { return writeFailed_; }
  bool overflowed() const { return overflowed_; }
  std::optional<std::uint64_t> refusedAt() const { return refusedAt_; }

 private:
  ExtensionScanner scanner_;
  CopyWriter* writer_ = nullptr;
  InPlace inPlace_;
  InPlaceEdits edits_;
  std::uint64_t replaced_ = 0;
  bool overflowed_ = false;
  bool writeFailed_ = false;
  std::size_t counted_ = 0;  // gathered edits added to inPlace_.gatheredTotal

  // False when the gathered edits are too many to hold (overflowed_) or a flush failed.
  bool KeepGatheredBounded();
  std::optional<std::uint64_t> refusedAt_;
};

}  // namespace stavrin
