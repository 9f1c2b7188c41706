/*
 * Works out, over a whole buffer at once, the actions the H.264 scanner should report, and runs
 * the real H264Scanner on the same bytes for comparison. ModelH264Scan finds each unit either by
 * its 00 00 01 prefix or by its big-endian length field, and hands the header's position to
 * UnitRule::Unit. Unit appends start-code, unrelabelled, edit or refusal actions to one shared
 * output vector. RunH264Scanner builds the engine scanner with the level held in an atomic and
 * leaves the block feeding to RunNalScanner. CompareH264Actions names the first index where the
 * two lists differ.
 */
#include "H264Model.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include "format/h264/Level.h"
#include "scan/H264Scanner.h"

namespace stavrin::testing {

namespace {

// Holds what every unit check needs: the whole stream, the framing, the target level (null when
// levelIdc names none) and the reporting switch. It also holds a reference to the one output
// vector that each Unit() call appends to, which is why a const rule can still record actions.
struct UnitRule {
  std::span<const std::uint8_t> s;
  bool startCodes;
  const H264Level* level;
  bool reportStartCodes;
  std::vector<ModelAction>& out;

  // The unit whose header is s[u]; `holdsSps`: long enough for an SPS's three bytes. False after
  // a refusal.
  bool Unit(std::size_t u, bool holdsSps) const {
    const std::uint8_t header = s[u];
    // Only start-code framing refuses a 0xBA header. The start code is reported first when asked
    // for, then kRefuse, and false makes the caller stop scanning.
    if (startCodes && header == 0xBA) {
      if (reportStartCodes) {
        out.push_back({ScanAction::kStartCode, header, u});
      }
      out.push_back({ScanAction::kRefuse, header, u});
      return false;
    }
    // A header with its top bit set yields no action at all, not even a reported start code.
    if ((header & 0x80) != 0) {
      return true;
    }
    if (reportStartCodes) {
      out.push_back({ScanAction::kStartCode, header, u});
    }
    // The low five bits are nal_unit_type. Type 15 is only noted with kUnrelabelled, and only type
    // 7 can be edited.
    const int type = header & 0x1F;
    if (type == 15) {
      out.push_back({ScanAction::kUnrelabelled, 15, u});
    }
    // An SPS is edited only when the unit can hold three bytes after its header, the profile byte
    // after the header is non-zero, a level was chosen and the constraint byte lies in the buffer.
    // For example, header 0x67 at u = 10 with s[11] = 0x64 gives a kFirstEdit at offset 12.
    if (type != 7 || !holdsSps || u + 1 >= s.size() || s[u + 1] == 0 || level == nullptr ||
        u + 2 >= s.size()) {
      return true;
    }
    // The new constraint and level bytes are derived from the profile byte and the current
    // constraint byte, together with the chosen level.
    const H264LevelBytes bytes = H264LevelBytesFor(s[u + 1], s[u + 2], *level);
    out.push_back({ScanAction::kFirstEdit, bytes.constraints, u + 2});
    // The level byte is edited only when it is inside the buffer. A zero there is dropped with
    // value 0 instead of being relabelled.
    if (u + 3 < s.size()) {
      out.push_back(s[u + 3] == 0 ? ModelAction{ScanAction::kDropEdit, 0, u + 3}
                                  : ModelAction{ScanAction::kLastEdit, bytes.levelIdc, u + 3});
    }
    return true;
  }
};

}  // namespace

std::vector<ModelAction> ModelH264Scan(std::span<const std::uint8_t> source,
                                       const StreamCoding& coding, std::uint8_t levelIdc,
                                       bool reportStartCodes) {
  std::vector<ModelAction> out;
  const bool startCodes = coding.framing == Framing::kStartCodes;
  const H264Level* level = H264LevelOfIdc(levelIdc);
  const UnitRule rule{source, startCodes, level, reportStartCodes, out};
  const std::size_t n = source.size();
  if (startCodes) {
    // Every 00 00 01 starts a unit: the detector is fed every byte, and no unit's first bytes
    // that the rule reads can end a prefix.
    for (std::size_t p = 2; p + 1 < n; ++p) {
      // p is the 01 byte, so the header is at p + 1, which the loop bound keeps inside the buffer.
      // holdsSps is always true here; Unit's own bounds checks cover a unit cut short by the end
      // of the buffer.
      if (source[p - 2] == 0 && source[p - 1] == 0 && source[p] == 1 && !rule.Unit(p + 1, true)) {
        break;
      }
    }
    return out;
  }
  const std::size_t lengthBytes = coding.lengthBytes;
  // A length field of zero bytes or of more than four bytes gives no actions at all.
  if (lengthBytes == 0 || lengthBytes > 4) {
    return out;
  }
  std::uint64_t pos = 0;
  // The loop runs only while a whole length field remains. A zero length skips just the field.
  while (n - pos >= lengthBytes) {
    std::uint64_t length = 0;
    for (std::size_t k = 0; k < lengthBytes; ++k) {
      length = (length << 8) | source[static_cast<std::size_t>(pos) + k];
    }
    pos += lengthBytes;
    if (length == 0) {
      continue;
    }
    // A non-zero length whose header would lie past the end stops the scan.
    if (pos >= n) {
      break;
    }
    // A length of 4 or more covers the header and the three SPS bytes the rule reads. The result
    // is ignored because refusal happens only with start codes. For example, with four-byte
    // fields, 00 00 00 05 67 … puts the header at 4 and the next field at 9.
    rule.Unit(static_cast<std::size_t>(pos), length >= 4);
    pos += length;
    if (pos >= n) {
      break;
    }
  }
  return out;
}

NalScanRun RunH264Scanner(std::span<const std::uint8_t> source, const StreamCoding& coding,
                          std::uint8_t levelIdc, bool reportStartCodes,
                          std::span<const std::size_t> blocks, std::size_t room, bool passOver) {
  // Both unused code slots share one zero-valued atomic, and the third slot carries levelIdc. The
  // atomics and the scanner all live on this frame, so they stay valid for the whole RunNalScanner
  // call.
  const std::atomic<std::int32_t> unused{0};
  const std::atomic<std::int32_t> level{levelIdc};
  H264Scanner scanner(PatchCodes{&unused, &unused, &level}, coding, reportStartCodes);
  return RunNalScanner(scanner, source, blocks, room, passOver);
}

std::string CompareH264Actions(const std::vector<ModelAction>& engine,
                               const std::vector<ModelAction>& model) {
  const auto text = [](const ModelAction& a) {
    std::ostringstream os;
    os << "{kind " << int(a.kind) << ", value " << int(a.value) << ", offset " << a.offset << "}";
    return os.str();
  };
  // Walks to the longer list's length, so a list that ends early or runs long is reported as well
  // as a differing action.
  for (std::size_t i = 0; i < std::max(engine.size(), model.size()); ++i) {
    if (i >= engine.size()) {
      return "engine ends before model action " + std::to_string(i) + " " + text(model[i]);
    }
    if (i >= model.size()) {
      return "engine has extra action " + std::to_string(i) + " " + text(engine[i]);
    }
    if (!(engine[i] == model[i])) {
      return "action " + std::to_string(i) + ": engine " + text(engine[i]) + ", model " +
             text(model[i]);
    }
  }
  return "";
}

}  // namespace stavrin::testing
