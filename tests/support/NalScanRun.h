#pragma once
// Feeds a stream to an H.264 or HEVC scanner the way a pass does, in blocks of given sizes, each
// block in a buffer of its own (a read outside it is caught), with a small room for actions, and
// offers each block to PassOver() first when asked: the actions in order, or the impossible step.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ReferenceModel.h"
#include "scan/ScanAction.h"
#include "scan/StartCodeIndex.h"

namespace stavrin::testing {

struct NalScanRun {
  std::vector<ModelAction> actions;
  std::string error;
};

// `blocks` gives the block sizes in turn (the last one repeated; 0 is taken as 1; none: the whole
// stream at once). The run ends at the stream's end or a refusal.
template <typename Scanner>
NalScanRun RunNalScanner(Scanner& scanner, std::span<const std::uint8_t> source,
                         std::span<const std::size_t> blocks, std::size_t room, bool passOver) {
  NalScanRun run;
  std::vector<ScanAction> actions(room);
  std::size_t base = 0;
  std::size_t turn = 0;
  while (base < source.size()) {
    std::size_t size = blocks.empty() ? source.size() : blocks[std::min(turn, blocks.size() - 1)];
    ++turn;
    size = std::min(std::max<std::size_t>(size, 1), source.size() - base);
    std::size_t pos = 0;
    if (passOver) {
      const std::vector<std::uint8_t> block(
          source.begin() + static_cast<std::ptrdiff_t>(base),
          source.begin() + static_cast<std::ptrdiff_t>(base + size));
      StartCodeIndex index;
      index.Index(block);
      if (scanner.PassOver(block, index)) {
        pos = size;
      }
    }
    while (pos < size) {
      const std::vector<std::uint8_t> rest(
          source.begin() + static_cast<std::ptrdiff_t>(base + pos),
          source.begin() + static_cast<std::ptrdiff_t>(base + size));
      const ScanStep step = scanner.Scan(rest, base + pos, actions);
      if (step.actions > room || step.consumed > rest.size() ||
          (step.actions == 0 && step.consumed == 0)) {
        run.error = "impossible step at " + std::to_string(base + pos);
        return run;
      }
      for (std::size_t i = 0; i < step.actions; ++i) {
        const ScanAction& a = actions[i];
        run.actions.push_back({a.kind, a.value, a.offset});
        if (a.kind == ScanAction::kRefuse) {
          if (i + 1 != step.actions || a.offset + 1 != base + pos + step.consumed) {
            run.error = "a refusal that is not the call's last action and byte";
          }
          return run;
        }
      }
      pos += step.consumed;
    }
    base += size;
  }
  return run;
}

}  // namespace stavrin::testing
