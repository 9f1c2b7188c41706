/*
 * Real-file helpers: TempDir makes a uniquely named folder and removes it on destruction, while
 * WriteFile and ReadFile move whole files and throw on failure.
 */
#include "TempFiles.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace stavrin::testing {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const auto base = std::filesystem::temp_directory_path();
  // A name is a random number plus a process-wide counter; create_directory fails on an existing
  // name, so up to 100 names are tried before throwing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto name =
        "stavrin-test-" + std::to_string(device()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Files made read-only by a test must not keep the folder alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Errors go to ec and are ignored, so the destructor never throws; the permission loop stops at
  // its first error.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Catches a failed open as well as a failed write.
  if (!out)
    throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace stavrin::testing
