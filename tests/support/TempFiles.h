#pragma once
// Temporary folders and whole-file helpers on real files.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace stavrin::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file);
// The path as the narrow text the engine takes.
inline std::string PathText(const std::filesystem::path& p) {
  return p.string();
}

}  // namespace stavrin::testing
