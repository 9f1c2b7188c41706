#pragma once
// What a survey saw of a video stream's copies of the indication in its container
// (IndicationCopy.h), grouped by where each lies, what kind it is, what it says and whether its
// group's check held: a program table repeated every 100 ms is one entry with a count, however long
// the stream. Its memory stays bounded: entries are kept once each, up to kMaxEntries.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "IndicationCopy.h"

namespace stavrin {

class CopyRecord {
 public:
  static constexpr std::size_t kMaxEntries = 16;

  struct Entry {
    std::string place;  // "PMT of program 1 (PID 0x1000)"
    CopyKind kind = CopyKind::kTransportDescriptor;
    CopyHolds holds = CopyHolds::kProfileAndLevel;
    Indication indication;        // for kProfile, as CopyValue() gives it
    bool intact = true;           // false: its group's check was wrong, so a patch leaves it alone
    std::uint64_t repetitions = 0;
    std::uint64_t firstOffset = 0;

    bool operator==(const Entry&) const = default;
  };

  void Take(const IndicationCopy& copy, bool intact);

  // In the order first seen.
  const std::vector<Entry>& entries() const { return entries_; }
  // Copies that came when kMaxEntries others were already kept.
  std::uint64_t notKept() const { return notKept_; }
  bool empty() const { return entries_.empty() && notKept_ == 0; }

 private:
  std::vector<Entry> entries_;
  std::uint64_t notKept_ = 0;
};

// Do all the copies of a video stream's indication say the same: what the stream itself declares
// (each value -> how many times, as its survey counts them) and the container's copies? The
// copies are held to the value the stream declares most; with no declaration, to the first copy
// that holds the whole indication (or the first of all). A copy that holds the profile alone
// agrees when the profiles do.
struct CopyAgreement {
  bool extensionsDisagree = false;  // the stream declares more than one value
  // What the copies are held to: the stream's value, or `referenceCopy`'s.
  std::optional<Indication> reference;
  std::optional<std::size_t> referenceCopy;  // index in the record's entries
  std::vector<std::size_t> disagreeing;      // indexes of the entries that say otherwise
  std::uint64_t notCompared = 0;             // copies the record did not keep

  bool Agree() const { return !extensionsDisagree && disagreeing.empty() && notCompared == 0; }
};

CopyAgreement JudgeCopies(const std::map<Indication, std::uint64_t>& declared,
                          const CopyRecord& copies);

}  // namespace stavrin
