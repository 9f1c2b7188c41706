/*
 * Records every "00 00 01" ending in a buffer as sorted offsets, so Find walks a cursor instead of
 * searching; Index resets all state, and Rewind moves the cursor back.
 */
#include "StartCodeIndex.h"

#include <algorithm>
#include <cstdint>

#include "StartCodeSearch.h"

namespace stavrin {

void StartCodeIndex::Index(std::span<const std::uint8_t> bytes) {
  begin_ = nullptr;
  end_ = nullptr;
  hits_.clear();
  next_ = 0;
  // Offsets are 32-bit: a larger buffer is searched as it comes.
  bool fits = true;
  if constexpr (sizeof(std::size_t) > sizeof(std::uint32_t)) {
    fits = bytes.size() <= UINT32_MAX;
  }
  // Fewer than three bytes hold no prefix; begin_ stays null, so Find searches instead.
  if (bytes.size() > 2 && fits) {
    begin_ = bytes.data();
    end_ = bytes.data() + bytes.size();
    FindAllStartCodePrefixes(bytes.data(), 2, bytes.size(), hits_);
    hits_.push_back(UINT32_MAX);
  }
}

std::size_t StartCodeIndex::Search(const std::uint8_t* data, std::size_t from, std::size_t to) {
  return FindStartCodePrefix(data, from, to);
}

void StartCodeIndex::Rewind(std::uint32_t at) {
  // Only hits before next_ can lie behind `at`, so the binary search covers just those.
  next_ = static_cast<std::size_t>(
      std::lower_bound(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(next_), at) -
      hits_.begin());
}

}  // namespace stavrin
