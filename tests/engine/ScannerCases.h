/*
 * Builds the table of hand-checked scanner cases, each a source stream with its expected copy-mode
 * output under a profile and level code, plus a flag for a stream the scanner refuses. The cases
 * cover how a 00 00 01 prefix is recognised, which identifier bytes mark a sequence extension,
 * streams that end part way through, and 0xBA pack start codes, where copying stops. The profile
 * code replaces the low half of the identifier byte and the level code the high half of the byte
 * after it, so Main (4) at High (4) turns 14 8A into 14 4A.
 */
#pragma once
// Streams whose patched form is known by hand, shared by the scanner and the job tests. Unless a
// case says otherwise the codes are Simple profile (5) and Low level (10): a sequence extension
// then reads 15 Ax after the patch, whatever it held before.

#include <cstdint>
#include <string>
#include <vector>

#include "PatchSettings.h"
#include "StreamBuilder.h"

namespace stavrin::testing {

struct ScannerCase {
  std::string name;
  Bytes source;
  Bytes patched;  // the copy-mode destination; after a refusal it ends with the 0xBA
  // Set only where the source holds 00 00 01 BA; the expected output then stops right after that
  // BA.
  bool refused = false;
  // These codes are written into every extension the case patches; EscapeBitIsCleared shows the
  // profile code replacing the whole low half, so 18 becomes 14.
  std::int32_t profileCode = kProfileSimple;
  std::int32_t levelCode = kLevelLow;
};

inline std::vector<ScannerCase> ScannerCases() {
  // A byte read as a start code value, an identifier or a level byte does not count toward the
  // next zero run. So 00 00 01 00 00 01 B5 leaves its extension alone, while three zeros after the
  // value still leave two for a prefix.
  std::vector<ScannerCase> cases = {
      {"ExtensionAtOffsetZero", Hex("00 00 01 B5 14 8A"), Hex("00 00 01 B5 15 AA")},
      {"MainAtHigh", Hex("00 00 01 B5 14 8A"), Hex("00 00 01 B5 14 4A"), false, kProfileMain,
       kLevelHigh},
      {"LongZeroRun", Hex("00 00 00 00 01 B5 14 8A"), Hex("00 00 00 00 01 B5 15 AA")},
      {"OneZeroIsNoPrefix", Hex("00 01 B5 14 8A"), Hex("00 01 B5 14 8A")},
      {"OtherByteBreaksPrefix", Hex("00 00 02 01 B5 14 8A"), Hex("00 00 02 01 B5 14 8A")},
      {"ZeroValueIsNotFed", Hex("00 00 01 00 00 01 B5 14 8A"), Hex("00 00 01 00 00 01 B5 14 8A")},
      {"ZeroValueThenTwoZeros", Hex("00 00 01 00 00 00 01 B5 14 8A"),
       Hex("00 00 01 00 00 00 01 B5 15 AA")},
      {"ZeroIdentifierIsNotFed", Hex("00 00 01 B5 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 00 00 01 B5 14 8A")},
      {"ZeroIdentifierThenTwoZeros", Hex("00 00 01 B5 00 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 00 00 00 01 B5 15 AA")},
      {"ZeroLevelByteIsNotFed", Hex("00 00 01 B5 14 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 15 A0 00 01 B5 14 8A")},
      {"ZeroLevelByteThenTwoZeros", Hex("00 00 01 B5 14 00 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 15 A0 00 00 01 B5 15 AA")},
      {"OtherIdentifierPasses", Hex("00 00 01 B5 25 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 25 00 00 01 B5 15 AA")},
      {"IdentifierBelowRange", Hex("00 00 01 B5 0F 8A"), Hex("00 00 01 B5 0F 8A")},
      {"IdentifierAboveRange", Hex("00 00 01 B5 20 8A"), Hex("00 00 01 B5 20 8A")},
      {"EscapeBitIsCleared", Hex("00 00 01 B5 18 5C"), Hex("00 00 01 B5 14 8C"), false,
       kProfileMain, kLevelMain},
      {"AlreadyChosenCodes", Hex("00 00 01 B5 15 AA"), Hex("00 00 01 B5 15 AA")},
      {"SeveralExtensions", Hex("00 00 01 B5 14 8A 47 00 00 01 B3 00 00 01 B5 11 43"),
       Hex("00 00 01 B5 15 AA 47 00 00 01 B3 00 00 01 B5 15 A3")},
      {"OtherSystemValuesPass", Hex("00 00 01 B9 00 00 01 BB 00 00 01 FF 00 00 01 B5 14 8A"),
       Hex("00 00 01 B9 00 00 01 BB 00 00 01 FF 00 00 01 B5 15 AA")},
      {"PackStartCodeAtOffsetZero", Hex("00 00 01 BA 00 00 01 B5 14 8A"), Hex("00 00 01 BA"), true},
      {"PackStartCodeAfterExtensions", Hex("00 00 01 B5 14 8A 00 00 01 BA 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 15 AA 00 00 01 BA"), true},
      {"PackValueAfterLongZeroRun", Hex("00 00 00 00 00 01 BA FF"), Hex("00 00 00 00 00 01 BA"),
       true},
      {"BaOutsideStartCodeValue", Hex("BA 00 BA 00 00 BA 01 BA 00 00 01 B5 BA 00 00 01 B3 BA"),
       Hex("BA 00 BA 00 00 BA 01 BA 00 00 01 B5 BA 00 00 01 B3 BA")},
      {"BaAsLevelByte", Hex("00 00 01 B5 14 BA 00 00 01 B5 14 8A"),
       Hex("00 00 01 B5 15 AA 00 00 01 B5 15 AA")},
      {"EndAfterPrefix", Hex("47 00 00 01"), Hex("47 00 00 01")},
      {"EndAfterExtensionStartCode", Hex("00 00 01 B5"), Hex("00 00 01 B5")},
      {"EndAfterIdentifier", Hex("00 00 01 B5 14"), Hex("00 00 01 B5 15")},
      {"EndAfterTwoZeros", Hex("00 00"), Hex("00 00")},
      {"Empty", Bytes{}, Bytes{}},
  };
  // Every identifier byte 0x10-0x1F marks a sequence extension; its low half is overwritten.
  for (int id = 0x10; id <= 0x1F; ++id) {
    const auto b = static_cast<std::uint8_t>(id);
    // Names run from Identifier16 to Identifier31, since the number is written in decimal. 5F
    // becomes 15 AF: the low half F of the level byte is kept.
    cases.push_back({"Identifier" + std::to_string(id), Bytes{0x00, 0x00, 0x01, 0xB5, b, 0x5F},
                     Hex("00 00 01 B5 15 AF")});
  }
  return cases;
}

}  // namespace stavrin::testing
