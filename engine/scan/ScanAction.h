#pragma once
// What a codec's scanner finds in a stream, in stream order, whatever the codec: the bytes of
// each edit group (the bytes that must change together, which a container may put apart), the
// start of a container's own code in a bare stream, and on request every unit's start.

#include <cstddef>
#include <cstdint>

namespace stavrin {

struct ScanAction {
  enum Kind : std::uint8_t {
    kFirstEdit,     // write `value` at `offset`: the first byte of an edit group, others to come
    kLastEdit,      // write `value` at `offset`: the last byte of the group begun
    kRefuse,        // a pack start code value stands at `offset`: the stream is a program stream
    kStartCode,     // a start code whose value `value` stands at `offset` (on request only);
                    // for H.264, a NAL unit whose header `value` stands at `offset`
    kDropEdit,      // the group begun is left alone: its last bytes proved it no indication to
                    // rewrite (an H.264 SPS whose level_idc is 0)
    kUnrelabelled,  // a unit whose indication the codec cannot relabel stands at `offset`
                    // (H.264: a subset SPS, `value` its NAL unit type): the stream is refused
    kEdit,          // write `value` at `offset`: a group of this one byte (HEVC's level)
    kAlsoEdit,      // write `value` at `offset`: a byte of its own that belongs to the unit of
                    // the kEdit before it, not counted apart (an HEVC sub-layer's level)
  };
  Kind kind;
  std::uint8_t value;
  std::uint64_t offset;
};

// What one call of a scanner's Scan() did.
struct ScanStep {
  std::size_t consumed = 0;  // bytes consumed: all of them, unless the room for actions ran out
                             // or the stream was refused (the refusal is the last action)
  std::size_t actions = 0;   // actions written
};

}  // namespace stavrin
