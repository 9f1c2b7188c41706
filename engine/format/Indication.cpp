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
    case Codec::kHevc:
    case Codec::kOther:
      break;
  }
  return declared;
}

}  // namespace stavrin
