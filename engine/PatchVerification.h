#pragma once
// Reads the result of a patch back and checks it.
//
// Copy mode: the source is patched once more, in memory, with the same code, and every byte of
// that is compared with the destination; so only the bytes of the sequence extensions may differ
// from the source, and those must carry the code. In place: the file is surveyed as a patch would
// scan it, and every sequence extension must carry the code (as many as the patch counted), and
// each change a journal recorded must hold its new bytes.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"
#include "container/Demux.h"
#include "journal/Journal.h"

namespace stavrin {

struct VerifyOutcome {
  enum class End {
    kVerified,
    kDiffers,     // `difference` says how
    kOpenFailed,  // `path` could not be opened
    kReadFailed,  // `path` failed in mid-read
    kStopped,
  };
  enum class Difference {
    kByte,                   // at `offset` the destination holds `found` where `expected` belongs
    kDestinationShorter,     // it ends at `offset`
    kDestinationLonger,      // it goes on past `offset`, where the source ends
    kNotAnElementaryStream,  // a pack start code at `offset`
    kContainerRefused,       // the container was refused at `offset`: `refusal` says why
    kExtensionCode,          // the sequence extension at `offset` declares `found`
    kExtensionCount,         // `found` extensions counted, `expectedCount` patched
  };
  End end = End::kVerified;
  Difference difference = Difference::kByte;
  std::string path;
  std::string refusal;  // kContainerRefused: why, as a clause
  int systemError = 0;
  std::uint64_t offset = 0;
  std::uint32_t expected = 0;
  std::uint32_t found = 0;
  std::uint64_t extensions = 0;  // sequence extensions that carry the code
  std::uint64_t expectedCount = 0;
};

// What the patch took the source for: as JobEnvironment::containers and onlyStream.
struct VerifyScope {
  ContainerHandling containers = ContainerHandling::kElementaryOnly;
  std::optional<StreamKey> onlyStream;
  // As PatchSettings::streamLevelCodes: streams given a level of their own instead of the
  // indication's.
  std::map<StreamKey, std::int32_t> streamLevelCodes;
  // As PatchSettings::relabelMpeg2 and h264Level.
  bool relabelMpeg2 = true;
  std::uint8_t h264Level = 0;
  std::uint8_t hevcLevel = 0;
};

// Copy mode: `destination` must be `source` patched to `indication`.
VerifyOutcome VerifyCopy(const std::string& source, const std::string& destination,
                         std::uint8_t indication, const std::atomic<bool>* stop = nullptr,
                         const VerifyScope& scope = {});

// In place: every sequence extension of `path` declares `indication` (or the level of its own
// one of the scope's streams was given), `patched` of them, and
// every one of `changes` holds its new bytes.
VerifyOutcome VerifyInPlace(const std::string& path, std::uint8_t indication, std::uint64_t patched,
                            const std::vector<JournalChange>& changes,
                            const std::atomic<bool>* stop = nullptr, const VerifyScope& scope = {});

}  // namespace stavrin
