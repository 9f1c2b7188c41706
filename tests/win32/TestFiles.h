#pragma once
// Files for the dialog tests: a fresh folder, whole-file reads and writes, generated streams.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stavrin::wintest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The path of `name` inside the folder, as 8-bit text.
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
bool FileExists(const std::string& path);
// True when nobody else has the file open: it opens with no sharing at all.
bool IsClosedEverywhere(const std::string& path);

// A video elementary stream of `size` bytes: every `stride` bytes a sequence header and a
// sequence extension declaring 4:2:2 profile at Main level (profile_and_level 0x85), the rest
// filler that holds no start code.
Bytes MakeStream(std::size_t size, std::size_t stride);
// The same with a pack start code (a program stream) after the first extension.
Bytes MakeProgramStream();

struct Extension {
  std::size_t offset;  // of the 00 00 01 B5 start code
  std::uint8_t profileAndLevel;
};
std::vector<Extension> SequenceExtensions(const Bytes& stream);

// The path of a file of the source tree's fixtures folder.
std::string FixturePath(const std::string& name);

}  // namespace stavrin::wintest
