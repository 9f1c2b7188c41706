/*
 * Works out, over a whole buffer, the HEVC scanner's actions and runs the real HevcScanner for
 * comparison. ModelHevcScan splits the stream into units: by 00 00 01 prefixes, each unit running
 * to just before the next prefix, or by length fields. It calls Unit with the byte range each unit
 * may read. Unit reports headers and refuses 0xBA with start codes. For VPS and SPS units it
 * strips emulation-prevention bytes, then finds the general and sub-layer level bytes in
 * profile_tier_level and appends edits at their stream offsets. RunHevcScanner uses the same
 * RunNalScanner as H.264.
 */
#include "HevcModel.h"

#include <algorithm>
#include <atomic>

#include "scan/HevcScanner.h"

namespace stavrin::testing {

namespace {

// The unit whose header is s[u] and whose bytes end before `end`. False after a refusal.
bool Unit(std::span<const std::uint8_t> s, std::size_t u, std::size_t end, bool startCodes,
          std::uint8_t level, bool report, std::vector<ModelAction>& out) {
  const std::uint8_t header = s[u];
  if (startCodes && header == 0xBA) {
    if (report) {
      out.push_back({ScanAction::kStartCode, header, u});
    }
    out.push_back({ScanAction::kRefuse, header, u});
    return false;
  }
  if ((header & 0x80) != 0) {
    return true;
  }
  if (report) {
    out.push_back({ScanAction::kStartCode, header, u});
  }
  // nal_unit_type is bits 1–6 of the first header byte; only 32 (VPS) and 33 (SPS) are read
  // further. The second header byte must lie before `end`, and level 0 turns editing off.
  const int type = (header >> 1) & 0x3F;
  if ((type != 32 && type != 33) || u + 1 >= end || level == 0) {
    return true;
  }
  // True when nuh_layer_id is 0. That id is built from bit 0 of the first header byte and the top
  // five bits of the second.
  const bool base = (header & 1) == 0 && (s[u + 1] >> 3) == 0;
  // The payload without its escapes, each byte with its place in the stream.
  std::vector<std::pair<std::uint8_t, std::size_t>> payload;
  int zeros = 0;
  // Drops each 03 that follows two zeros and restarts the zero count, so 00 00 03 00 00 03 loses
  // both 03 bytes. Every kept byte keeps its own stream offset, so edits point into the unstripped
  // stream.
  for (std::size_t i = u + 2; i < end; ++i) {
    if (zeros >= 2 && s[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = s[i] == 0 ? zeros + 1 : 0;
    payload.emplace_back(s[i], i);
  }
  // profile_tier_level starts after four payload bytes in a VPS and after one in an SPS. The
  // sub-layer count sits in bits 1–3 of payload[1] for a VPS and of payload[0] for an SPS.
  const std::size_t ptl = type == 32 ? 4 : 1;
  const std::size_t countAt = type == 32 ? 1 : 0;
  if (payload.size() <= countAt) {
    return true;
  }
  const unsigned sub = (payload[countAt].first >> 1) & 7;
  // An SPS outside the base layer whose count field is 7 is left without edits.
  if (type == 33 && !base && sub == 7) {
    return true;
  }
  // general_level_idc is eleven bytes into profile_tier_level, which is payload[12] for an SPS and
  // payload[15] for a VPS.
  const std::size_t general = ptl + 11;
  if (payload.size() <= general) {
    return true;
  }
  // The edit is made only when the current byte is above 3. Its value is always the target level,
  // whether that is higher or lower.
  if (payload[general].first > 3) {
    out.push_back({ScanAction::kEdit, level, payload[general].second});
  }
  if (sub == 0 || payload.size() <= general + 2) {
    return true;
  }
  // The two bytes after the general level hold a profile-present and a level-present flag for each
  // sub-layer, from bit 15 downward. Each present profile skips 11 bytes, and each present level
  // byte is read in turn. Sub-layer bytes are lowered only when they are above both the target and
  // 3.
  const unsigned flags = (unsigned{payload[general + 1].first} << 8) | payload[general + 2].first;
  std::size_t next = general + 3;
  for (unsigned i = 0; i < sub; ++i) {
    if ((flags >> (15 - 2 * i)) & 1u) {
      next += 11;
    }
    if ((flags >> (14 - 2 * i)) & 1u) {
      // A level byte past the stripped payload ends the unit quietly; edits already made stay.
      if (next >= payload.size()) {
        return true;
      }
      const std::uint8_t byte = payload[next].first;
      if (byte > level && byte > 3) {
        out.push_back({ScanAction::kAlsoEdit, level, payload[next].second});
      }
      ++next;
    }
  }
  return true;
}

}  // namespace

std::vector<ModelAction> ModelHevcScan(std::span<const std::uint8_t> source,
                                       const StreamCoding& coding, std::uint8_t levelIdc,
                                       bool reportStartCodes) {
  std::vector<ModelAction> out;
  const std::size_t n = source.size();
  if (coding.framing == Framing::kStartCodes) {
    std::vector<std::size_t> starts;  // each unit's header
    for (std::size_t p = 2; p + 1 < n; ++p) {
      if (source[p - 2] == 0 && source[p - 1] == 0 && source[p] == 1) {
        starts.push_back(p + 1);
      }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // Up to the next start code's zeros, which tell nothing the rule reads.
      const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
      // max() keeps at least the header in range. For example, in 00 00 01 00 00 01 … the first
      // unit's header is 3 and its end would be 3, so it becomes 4.
      if (!Unit(source, starts[k], std::max(end, starts[k] + 1), true, levelIdc, reportStartCodes,
                out)) {
        break;
      }
    }
    return out;
  }
  const std::size_t lengthBytes = coding.lengthBytes;
  if (lengthBytes == 0 || lengthBytes > 4) {
    return out;
  }
  std::uint64_t pos = 0;
  while (n - pos >= lengthBytes) {
    std::uint64_t length = 0;
    for (std::size_t k = 0; k < lengthBytes; ++k) {
      length = (length << 8) | source[static_cast<std::size_t>(pos) + k];
    }
    pos += lengthBytes;
    if (length == 0) {
      continue;
    }
    if (pos >= n) {
      break;
    }
    // A length running past the buffer is clipped to its end.
    const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(n, pos + length));
    // Refusal cannot happen without start codes, so the result is ignored.
    Unit(source, static_cast<std::size_t>(pos), end, false, levelIdc, reportStartCodes, out);
    pos += length;
    if (pos >= n) {
      break;
    }
  }
  return out;
}

NalScanRun RunHevcScanner(std::span<const std::uint8_t> source, const StreamCoding& coding,
                          std::uint8_t levelIdc, bool reportStartCodes,
                          std::span<const std::size_t> blocks, std::size_t room, bool passOver) {
  const std::atomic<std::int32_t> unused{0};
  const std::atomic<std::int32_t> level{levelIdc};
  // The level goes in the fourth code slot here, and the third slot is null.
  HevcScanner scanner(PatchCodes{&unused, &unused, nullptr, &level}, coding, reportStartCodes);
  return RunNalScanner(scanner, source, blocks, room, passOver);
}

}  // namespace stavrin::testing
