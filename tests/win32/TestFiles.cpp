/*
 * Gives each test its own temporary folder, reads and writes whole files, and tells whether a file
 * is still held open. It also builds synthetic streams whose sequence extensions
 * SequenceExtensions finds again by the same start code and nibble layout.
 */
#include "TestFiles.h"

#include <cstdio>
#include <filesystem>

namespace stavrin::wintest {

TempFolder::TempFolder() {
  char base[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, base);
  // The process id and counter keep folders apart: the second TempFolder in process 1234 is
  // stavrin-ui-1234-2.
  static unsigned counter = 0;
  path_ = std::string(base) + "stavrin-ui-" + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(++counter);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload reports failure instead of throwing, and that failure is ignored here.
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file != nullptr) {
    std::uint8_t block[65536];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof(block), file)) > 0) {
      bytes.insert(bytes.end(), block, block + count);
    }
    std::fclose(file);
  }
  return bytes;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsClosedEverywhere(const std::string& path) {
  // Share mode 0 refuses the open while any other handle holds the file, so false means still held
  // or missing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(file);
  return true;
}

namespace {

const Bytes kSequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02,
                               0x40, 0x33, 0x24, 0x9F, 0x23, 0x81};
// Sequence extension: identifier 1, profile_and_level 0x85 (4:2:2 escape), chroma 4:2:2.
const Bytes kSequenceExtension = {0x00, 0x00, 0x01, 0xB5, 0x18, 0x5C, 0x00, 0x01, 0x00, 0x00};

}  // namespace

Bytes MakeStream(std::size_t size, std::size_t stride) {
  Bytes stream(size, 0x55);
  // Only whole strides are stamped: size 4096 and stride 1024 give copies at 0, 1024, 2048 and
  // 3072; a shorter tail stays filler.
  for (std::size_t at = 0; at + stride <= size; at += stride) {
    std::copy(kSequenceHeader.begin(), kSequenceHeader.end(), stream.begin() + at);
    std::copy(kSequenceExtension.begin(), kSequenceExtension.end(),
              stream.begin() + at + kSequenceHeader.size());
  }
  return stream;
}

Bytes MakeProgramStream() {
  Bytes stream = MakeStream(4096, 1024);
  const Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x44};
  // Offset 100 lies in the filler, past the 12-byte header and 10-byte extension at offset 0.
  std::copy(pack.begin(), pack.end(), stream.begin() + 100);
  return stream;
}

std::vector<Extension> SequenceExtensions(const Bytes& stream) {
  std::vector<Extension> found;
  for (std::size_t i = 0; i + 5 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB5 &&
        (stream[i + 4] >> 4) == 1) {
      const auto indication =
          static_cast<std::uint8_t>((stream[i + 4] & 0x0F) << 4 | stream[i + 5] >> 4);
      found.push_back({i, indication});
    }
  }
  return found;
}

std::string FixturePath(const std::string& name) {
  return std::string(STAVRIN_FIXTURES_DIR) + "/" + name;
}

}  // namespace stavrin::wintest
