#include "Indication.h"

#include "mpeg2/CopyValue.h"

namespace stavrin {

Indication CopyValue(CopyHolds holds, const Indication& declared) {
  switch (declared.codec) {
    case Codec::kMpeg1Video:
    case Codec::kMpeg2Video: {
      Indication said = Mpeg2Indication(Mpeg2CopyValue(holds, ProfileAndLevelByte(declared)));
      said.codec = declared.codec;
      return said;
    }
    case Codec::kH264:
      if (holds == CopyHolds::kProfileAndLevelWithoutFlags) {
        // Level 1b that a profile writes with a flag reads 9 here, which no copy without flags
        // says: such a copy cannot say 1b, and disagrees.
        return {declared.codec, declared.profile, declared.level, 0};
      }
      return declared;
    case Codec::kHevc:
    case Codec::kOther:
      break;
  }
  return declared;
}

}  // namespace stavrin
