#include "ByteChannel.h"

#include "BufferedChannels.h"
#include "MappedChannels.h"

namespace stavrin {

std::unique_ptr<ByteChannel> MakeCopyChannel(File source, File destination,
                                             const ChannelTuning& tuning) {
#ifdef __linux__
  if (tuning.useFastPaths && source.IsRegularFile() && destination.IsRegularFile()) {
    return MakeMappedCopyChannel(std::move(source), std::move(destination), tuning.blockBytes);
  }
#endif
  return MakeBufferedCopyChannel(std::move(source), std::move(destination), tuning.blockBytes);
}

std::unique_ptr<ByteChannel> MakeInPlaceChannel(File source, const ChannelTuning& tuning) {
#ifdef __linux__
  if (tuning.useFastPaths && source.IsRegularFile()) {
    return MakeMappedInPlaceChannel(std::move(source), tuning.blockBytes);
  }
#endif
  return MakeBufferedInPlaceChannel(std::move(source), tuning.blockBytes);
}

}  // namespace stavrin
