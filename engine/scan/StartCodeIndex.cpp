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
  if (bytes.size() > 2 && fits) {
    begin_ = bytes.data();
    end_ = bytes.data() + bytes.size();
    FindAllStartCodePrefixes(bytes.data(), 2, bytes.size(), hits_);
  }
}

std::size_t StartCodeIndex::Find(const std::uint8_t* data, std::size_t from, std::size_t to) {
  if (from >= to) {
    return to;
  }
  // Addresses as numbers: `data` need not point into the indexed bytes.
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = reinterpret_cast<std::uintptr_t>(begin_);
  const auto end = reinterpret_cast<std::uintptr_t>(end_);
  // The index saw a prefix only where all three of its bytes lie in the indexed bytes.
  if (begin_ == nullptr || base + from < begin + 2 || base + to > end) {
    return FindStartCodePrefix(data, from, to);
  }
  const auto at = static_cast<std::uint32_t>(base + from - begin);
  const auto stop = static_cast<std::uint32_t>(base + to - begin);
  if (next_ > 0 && hits_[next_ - 1] >= at) {  // a search behind the last one
    next_ = static_cast<std::size_t>(
        std::lower_bound(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(next_), at) -
        hits_.begin());
  }
  while (next_ < hits_.size() && hits_[next_] < at) {
    ++next_;
  }
  if (next_ < hits_.size() && hits_[next_] < stop) {
    return static_cast<std::size_t>(begin + hits_[next_] - base);
  }
  return to;
}

}  // namespace stavrin
