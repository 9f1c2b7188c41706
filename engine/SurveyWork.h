#pragma once
// The survey of one stretch of a stream: the patch's own scan, telling a survey every start code
// it completes and every sequence extension it would rewrite, with the bytes that follow them.
// Nothing is written.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "ExtensionScanner.h"
#include "Sighting.h"
#include "StreamPass.h"

namespace stavrin {

class SurveyWork final : public StretchWork {
 public:
  explicit SurveyWork(SightingSink& sink) : scanner_({&kAnyCode, &kAnyCode}, true), sink_(sink) {}

  Taken Take(Piece& piece, std::size_t from, std::size_t to) override;
  bool AtSafePoint() const override { return true; }
  void Finish(StretchEnding ending, const FollowingReader& readFollowing) override;

  std::optional<std::uint64_t> refusedAt() const { return refusedAt_; }
  // Hands on what still waits at the end of a stretch, its bytes cut at `scanEnd`, where the
  // whole scan ended (a later stretch may have refused the stream within them). Called once the
  // pass is over, stretch after stretch, before the surveys are joined.
  void Settle(std::uint64_t scanEnd);

 private:
  // The codes do not matter: a survey writes nothing.
  static inline const std::atomic<std::int32_t> kAnyCode{0};

  // Fills what waits for bytes from `piece`.
  void Fill(const Piece& piece);
  // Cuts the bytes of what waits at `end`.
  void CutAt(std::uint64_t end);
  // Hands on, in order, what has all its bytes and whose bytes the scan has passed (or all).
  void HandOnComplete(bool all);

  ExtensionScanner scanner_;
  SightingSink& sink_;
  // Sightings waiting for bytes that follow; `nextOffset` of each: the stream offset of the
  // next byte it needs.
  struct Waiting {
    Sighting sighting;
    std::uint64_t nextOffset;
  };
  std::deque<Waiting> waiting_;
  std::optional<std::uint64_t> refusedAt_;
  std::uint64_t scanned_ = 0;  // stream offset just past the last byte scanned
};

}  // namespace stavrin
