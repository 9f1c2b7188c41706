/*
 * Builds EBML/Matroska byte strings element by element, and checks the CRC-32 elements of a built
 * file. IdBytes and SizeBytes form each element's head, and MkvElement joins them with the
 * payload. The master, number, string, track, compression and block helpers all nest elements
 * through MkvElement. MkvMaster can put a CRC-32 child in front of its children, either correct or
 * deliberately wrong. MkvCrcChecks walks a file and recomputes each such CRC over the rest of its
 * parent's data.
 */
#include "MatroskaBuilder.h"

#include "container/Crc32.h"
#include "container/Ebml.h"

namespace stavrin::testing {

namespace {

// Writes the id big-endian without leading zero bytes, keeping its marker bits as given;
// 0x1A45DFA3 gives four bytes. An id of 0 gives no bytes.
Bytes IdBytes(std::uint64_t id) {
  Bytes bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto b = static_cast<std::uint8_t>(id >> shift);
    if (b != 0 || !bytes.empty()) {
      bytes.push_back(b);
    }
  }
  return bytes;
}

// With n = 0, picks the shortest width. n bytes carry 7n value bits, and the all-ones value is not
// used, so the size must stay below 2^(7n) − 1. Thus 126 gives FE, and 127 gives 40 7F. A width
// given by the caller must already fit the value.
Bytes SizeBytes(std::uint64_t size, std::size_t n) {
  if (n == 0) {
    n = 1;
    while (size >= (std::uint64_t{1} << (7 * n)) - 1) {
      ++n;
    }
  }
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[n - 1 - i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  bytes[0] |= static_cast<std::uint8_t>(0x80u >> (n - 1));
  return bytes;
}

}  // namespace

Bytes MkvElement(std::uint64_t id, std::span<const std::uint8_t> data, std::size_t sizeBytes) {
  return Cat({IdBytes(id), SizeBytes(data.size(), sizeBytes), data});
}

Bytes MkvUnknownSize(std::uint64_t id, std::span<const std::uint8_t> data) {
  // Eight size bytes with every value bit set mark the size as unknown.
  return Cat({IdBytes(id), Hex("01 FF FF FF FF FF FF FF"), data});
}

Bytes MkvMaster(std::uint64_t id, std::initializer_list<std::span<const std::uint8_t>> children,
                MkvCrc crc) {
  Bytes data = Cat(children);
  if (crc != MkvCrc::kNone) {
    // The CRC is stored little-endian in a 0xBF element at the front of the master's data. kWrong
    // XORs a fixed non-zero mask into it, so the check then fails.
    std::uint32_t value = ReflectedCrc32(data) ^ (crc == MkvCrc::kWrong ? 0x00010200u : 0u);
    const Bytes stored = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                          static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 24)};
    data = Cat({MkvElement(0xBF, stored), data});
  }
  return MkvElement(id, data);
}

Bytes MkvUnsigned(std::uint64_t id, std::uint64_t value) {
  Bytes data;
  // At least one byte is always written: 0 gives a single zero byte; other values give minimal
  // big-endian bytes.
  do {
    data.insert(data.begin(), static_cast<std::uint8_t>(value));
    value >>= 8;
  } while (value != 0);
  return MkvElement(id, data);
}

Bytes MkvString(std::uint64_t id, std::string_view text) {
  return MkvElement(id, Bytes(text.begin(), text.end()));
}

Bytes MkvHeader(std::string_view docType) {
  return MkvMaster(0x1A45DFA3, {MkvUnsigned(0x4286, 1), MkvString(0x4282, docType),
                                MkvUnsigned(0x4287, 4), MkvUnsigned(0x4285, 2)});
}

Bytes MkvTrackEntry(const MkvTrack& track) {
  // The track number serves as both values written from it. Absent optional parts are empty Bytes,
  // which add nothing when joined.
  return MkvMaster(
      0xAE, {MkvUnsigned(0xD7, track.number), MkvUnsigned(0x73C5, track.number),
             MkvString(0x86, track.codec),
             track.codecPrivate.empty() ? Bytes{} : MkvElement(0x63A2, track.codecPrivate),
             track.encodings,
             track.defaultDuration == 0 ? Bytes{} : MkvUnsigned(0x23E383, track.defaultDuration)});
}

Bytes MkvCompression(std::uint64_t algo, std::span<const std::uint8_t> settings) {
  return MkvMaster(
      0x6D80,
      {MkvMaster(0x6240,
                 {MkvMaster(0x5034, {MkvUnsigned(0x4254, algo), MkvElement(0x4255, settings)})})});
}

Bytes MkvBlockData(std::uint64_t track, std::initializer_list<std::span<const std::uint8_t>> frames,
                   MkvLacing lacing) {
  // The track number as a size-style vint, a zero 16-bit timecode, then a flags byte with its top
  // bit set and the lacing in bits 1–2.
  Bytes head = SizeBytes(track, 0);
  head.push_back(0);
  head.push_back(0);
  head.push_back(static_cast<std::uint8_t>(0x80u | (static_cast<unsigned>(lacing) << 1)));
  // A laced block stores the frame count minus one, then the sizes of every frame but the last.
  // Fixed-size lacing stores no sizes.
  if (lacing != MkvLacing::kNone) {
    head.push_back(static_cast<std::uint8_t>(frames.size() - 1));
    std::size_t f = 0;
    std::uint64_t previous = 0;
    for (const auto& frame : frames) {
      if (++f == frames.size()) {
        break;
      }
      if (lacing == MkvLacing::kXiph) {
        std::size_t size = frame.size();
        // Xiph lacing writes 255 bytes then the remainder: 600 becomes FF FF 5A.
        for (; size >= 255; size -= 255) {
          head.push_back(255);
        }
        head.push_back(static_cast<std::uint8_t>(size));
      } else if (lacing == MkvLacing::kEbml) {
        if (f == 1) {
          const Bytes size = SizeBytes(frame.size(), 0);
          head.insert(head.end(), size.begin(), size.end());
        } else {
          // Signed: the difference from the frame before, biased by 2^(7n-1) - 1 (two bytes).
          const auto diff =
              static_cast<std::int64_t>(frame.size()) - static_cast<std::int64_t>(previous);
          // For example, frames of 100 then 90 give a difference of −10, stored as 8181, that is
          // 5F F5.
          const Bytes size = SizeBytes(static_cast<std::uint64_t>(diff + 8191), 2);
          head.insert(head.end(), size.begin(), size.end());
        }
      }
      previous = frame.size();
    }
  }
  return Cat({head, Cat(frames)});
}

Bytes MkvSimpleBlock(std::uint64_t track,
                     std::initializer_list<std::span<const std::uint8_t>> frames,
                     MkvLacing lacing) {
  return MkvElement(0xA3, MkvBlockData(track, frames, lacing));
}

Bytes MkvBlockGroup(std::uint64_t track,
                    std::initializer_list<std::span<const std::uint8_t>> frames, MkvLacing lacing) {
  // A BlockGroup (0xA0) holding one Block (0xA1) with the same data a SimpleBlock (0xA3) carries.
  return MkvMaster(0xA0, {MkvElement(0xA1, MkvBlockData(track, frames, lacing))});
}

std::vector<bool> MkvCrcChecks(std::span<const std::uint8_t> file) {
  std::vector<bool> checks;
  // Stops at an unreadable id or size. Only the first child of each element can be a checked CRC,
  // and it must hold four bytes. It is compared with the CRC of the rest of the parent's data, and
  // one result is recorded per CRC in file order.
  const auto walk = [&](auto&& self, std::size_t from, std::size_t to) -> void {
    bool first = true;
    for (std::size_t at = from; at < to;) {
      const Vint id = ReadId(file, at);
      const Vint size = ReadVint(file, at + id.bytes);
      if (id.bytes == 0 || size.bytes == 0) {
        return;
      }
      const std::size_t data = at + id.bytes + size.bytes;
      // An unknown size runs the element to its parent's end.
      const std::size_t end = size.value ? data + static_cast<std::size_t>(*size.value) : to;
      if (first && *id.value == 0xBF && end - data == 4) {
        const std::uint32_t stored = file[data] | file[data + 1] << 8 | file[data + 2] << 16 |
                                     static_cast<std::uint32_t>(file[data + 3]) << 24;
        checks.push_back(stored == ReflectedCrc32(file.subspan(end, to - end)));
      }
      first = false;
      // Descends only into Segment, Cluster, Tracks and BlockGroup; other elements are skipped
      // whole.
      switch (*id.value) {
        case kMkvSegment:
        case kMkvCluster:
        case kMkvTracks:
        case 0xA0:
          self(self, data, end);
          break;
        default:
          break;
      }
      at = end;
    }
  };
  walk(walk, 0, file.size());
  return checks;
}

}  // namespace stavrin::testing
