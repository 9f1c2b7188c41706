/*
 * Keeps one counted entry per distinct copy of an indication, then judges all kept copies against
 * a single reference value.
 */
#include "CopyRecord.h"

namespace stavrin {

void CopyRecord::Take(const IndicationCopy& copy, bool intact) {
  for (Entry& entry : entries_) {
    // Every field but the offset must match. Two copies alike except `intact` stay separate
    // entries.
    if (entry.indication == copy.indication && entry.kind == copy.kind &&
        entry.holds == copy.holds && entry.intact == intact && entry.place == copy.place) {
      ++entry.repetitions;  // the first offset stays
      return;
    }
  }
  if (entries_.size() < kMaxEntries) {
    entries_.push_back(
        {copy.place, copy.kind, copy.holds, copy.indication, intact, 1, copy.offset});
  } else {
    // Once full, a new distinct copy is only counted. JudgeCopies then reports it as not compared.
    ++notKept_;
  }
}

namespace {

bool SameProfile(const Indication& a, const Indication& b) {
  return CopyValue(CopyHolds::kProfile, a) == CopyValue(CopyHolds::kProfile, b);
}

}  // namespace

CopyAgreement JudgeCopies(const std::map<Indication, std::uint64_t>& declared,
                          const CopyRecord& copies) {
  CopyAgreement agreement;
  agreement.extensionsDisagree = declared.size() > 1;
  agreement.notCompared = copies.notKept();
  const std::vector<CopyRecord::Entry>& entries = copies.entries();
  bool referenceIsProfile = false;
  std::uint64_t most = 0;
  for (const auto& [indication, count] : declared) {
    // A strict greater-than means that, on a tie, the first value in the map's order stays the
    // reference.
    if (count > most) {
      agreement.reference = indication;
      most = count;
    }
  }
  // With nothing declared, the reference is the first entry holding profile and level, or else
  // entry 0. A profile-only reference makes every comparison by profile.
  if (!agreement.reference && !entries.empty()) {
    std::size_t first = 0;
    while (first < entries.size() && entries[first].holds != CopyHolds::kProfileAndLevel) {
      ++first;
    }
    first = first < entries.size() ? first : 0;
    agreement.referenceCopy = first;
    agreement.reference = entries[first].indication;
    referenceIsProfile = entries[first].holds == CopyHolds::kProfile;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool byProfile = referenceIsProfile || entries[i].holds == CopyHolds::kProfile;
    const bool agrees =
        byProfile ? SameProfile(entries[i].indication, *agreement.reference)
                  : entries[i].indication == CopyValue(entries[i].holds, *agreement.reference);
    if (!agrees) {
      agreement.disagreeing.push_back(i);
    }
  }
  return agreement;
}

}  // namespace stavrin
