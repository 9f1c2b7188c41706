// Fuzzes the H.264 scanner against the whole-buffer model (NalScannerFuzzing.h).

#include "H264Model.h"
#include "NalScannerFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stavrin;
  using namespace stavrin::testing;
  return FuzzNalScanner(data, size, Codec::kH264, {41, 9, 11, 0}, RunH264Scanner, ModelH264Scan);
}
