#include "Mpeg2Scanner.h"

#include "StartCodeSearch.h"
#include "format/mpeg2/SequenceExtensionBytes.h"
#include "format/mpeg2/SequenceHeader.h"

namespace stavrin {

ScanStep Mpeg2Scanner::Scan(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                std::span<ScanAction> room, StartCodeIndex* index) {
  const std::uint8_t* const block = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t count = 0;
  std::size_t i = 0;
  // The vector search looks two bytes back: it may only start where both lie in `bytes` and
  // were fed to the detector since it last started afresh. Before that, bytes go one by one.
  // This is DetectStartCode() written out: through the shared function this loop, the
  // per-byte path of every MPEG-2 pass, ran about 2.5 % more instructions (callgrind).
  std::size_t searchFrom = 2;
  while (i < size && count < room.size()) {
    switch (stage_) {
      case Stage::kDetecting: {
        while (i < searchFrom && i < size) {
          if (FeedPrefix(prefix_, block[i++])) {
            stage_ = Stage::kAwaitValue;
            break;
          }
        }
        if (stage_ != Stage::kDetecting || i >= size) {
          break;
        }
        const std::size_t p =
            index != nullptr ? index->Find(block, i, size) : FindStartCodePrefix(block, i, size);
        if (p == size) {
          prefix_ = PrefixStateAfter(block[size - 2], block[size - 1]);
          i = size;
        } else {
          prefix_ = PrefixState::kNoZero;
          stage_ = Stage::kAwaitValue;
          i = p + 1;
        }
        break;
      }
      case Stage::kAwaitValue: {
        const std::uint8_t value = block[i];
        const std::uint64_t at = offset + i;
        ++i;
        if (reportStartCodes_) {
          room[count++] = {ScanAction::kStartCode, value, at};
          if (count == room.size() && value == kPackStartCode) {
            --i;  // the refusal must follow its start code in the same call: take it again
            --count;
            return {i, count};
          }
        }
        if (value == kPackStartCode) {
          room[count++] = {ScanAction::kRefuse, value, at};
          Restart();
          return {i, count};
        }
        if (value == kExtensionStartCode) {
          stage_ = Stage::kAwaitExtensionId;
        } else {
          Restart();
          searchFrom = i + 2;
        }
        break;
      }
      case Stage::kAwaitExtensionId: {
        const std::uint8_t id = block[i];
        if (IsSequenceExtensionId(id)) {
          const std::int32_t profile = codes_.profileCode->load(std::memory_order_relaxed);
          room[count++] = {ScanAction::kFirstEdit, PatchedProfileByte(profile), offset + i};
          stage_ = Stage::kAwaitLevelByte;
          ++i;
        } else {
          ++i;
          Restart();
          searchFrom = i + 2;
        }
        break;
      }
      case Stage::kAwaitLevelByte: {
        const std::uint8_t original = block[i];
        const std::int32_t level = codes_.levelCode->load(std::memory_order_relaxed);
        room[count++] = {ScanAction::kLastEdit, PatchedLevelByte(level, original), offset + i};
        ++i;
        Restart();
        searchFrom = i + 2;
        break;
      }
    }
  }
  return {i, count};
}

}  // namespace stavrin
