#pragma once
// The edits a scanner hands on, gathered in stream order: each a group of bytes that change
// together (an MPEG-2 sequence extension's two, which a container may put apart), all or none.
// Kept flat, one vector of bytes and one of where each group ends, so that a stream of many
// small groups costs no allocation per group.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/IndicationCopy.h"

namespace stavrin {

class EditGroups {
 public:
  void Add(std::span<const ByteEdit> group) {
    bytes_.insert(bytes_.end(), group.begin(), group.end());
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::span<const ByteEdit> operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::span<const ByteEdit>(bytes_).subspan(from, ends_[i] - from);
  }
  std::span<const ByteEdit> back() const { return (*this)[size() - 1]; }
  // Every byte of every group, in order.
  std::span<const ByteEdit> bytes() const { return bytes_; }

  // Takes out the groups whose last byte lies at `before` or after, in their order: they are
  // returned, the others stay.
  EditGroups TakeFrom(std::uint64_t before) {
    EditGroups kept;
    EditGroups taken;
    for (std::size_t i = 0; i < size(); ++i) {
      const std::span<const ByteEdit> group = (*this)[i];
      (group.empty() || group.back().offset < before ? kept : taken).Add(group);
    }
    *this = std::move(kept);
    return taken;
  }

 private:
  std::vector<ByteEdit> bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace stavrin
