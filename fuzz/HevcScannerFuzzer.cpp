// Fuzzes the HEVC scanner against the whole-buffer model (NalScannerFuzzing.h).

#include "HevcModel.h"
#include "NalScannerFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stavrin;
  using namespace stavrin::testing;
  return FuzzNalScanner(data, size, Codec::kHevc, {123, 30, 186, 0}, RunHevcScanner, ModelHevcScan);
}
