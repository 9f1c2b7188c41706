#include "ByteChannel.h"

#include "BufferedChannels.h"
#include "MappedChannels.h"

namespace stavrin {

#ifdef __linux__
namespace {

// Mapping relies on the reported size. Files that report none but have content (those of /proc,
// say) are read until a read comes back empty, like any other stream.
bool CanMap(const File& file) {
  return file.IsRegularFile() && file.Size() > 0;
}

}  // namespace
#endif

std::unique_ptr<ByteChannel> MakeCopyChannel(File source, File destination,
                                             const ChannelTuning& tuning) {
#ifdef __linux__
  if (tuning.useFastPaths && CanMap(source) && destination.IsRegularFile()) {
    return MakeMappedCopyChannel(std::move(source), std::move(destination), tuning.blockBytes);
  }
#endif
  return MakeBufferedCopyChannel(std::move(source), std::move(destination), tuning.blockBytes);
}

std::unique_ptr<ByteChannel> MakeInPlaceChannel(File source, const ChannelTuning& tuning) {
#ifdef __linux__
  if (tuning.useFastPaths && CanMap(source)) {
    return MakeMappedInPlaceChannel(std::move(source), tuning.blockBytes);
  }
#endif
  return MakeBufferedInPlaceChannel(std::move(source), tuning.blockBytes);
}

}  // namespace stavrin
