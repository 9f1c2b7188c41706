// Measures what reading a file costs on this host, by memory mapping and by read(): the two
// ways a tool may take its bytes. On some hosts (virtual machines whose page tables are costly
// to change) touching every page of a mapping costs several times a read() of the same file;
// the benchmark says which kind of host its figures come from.
//
//   map-cost FILE    prints "map SECONDS read SECONDS" (the better of three runs each)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Maps the file in 64 MiB windows and reads one byte of every page.
double MapAndTouch(int fd, std::uint64_t size, std::uint64_t& sum) {
  constexpr std::uint64_t kWindow = 64u << 20;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t at = 0; at < size; at += kWindow) {
    const auto length = static_cast<std::size_t>(std::min(kWindow, size - at));
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) {
      return -1;
    }
    const auto* bytes = static_cast<const volatile std::uint8_t*>(map);
    for (std::size_t i = 0; i < length; i += page) {
      sum += bytes[i];
    }
    munmap(map, length);
  }
  return Seconds(start);
}

double ReadAll(int fd, std::uint64_t& sum) {
  std::vector<std::uint8_t> buffer(256 * 1024);
  const auto start = std::chrono::steady_clock::now();
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buffer.data(), buffer.size(), at)) > 0) {
    sum += buffer[0];
    at += n;
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: map-cost FILE\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::uint64_t sum = 0;
  double map = 1e9;
  double read = 1e9;
  for (int round = 0; round < 3; ++round) {
    map = std::min(map, MapAndTouch(fd, static_cast<std::uint64_t>(status.st_size), sum));
    read = std::min(read, ReadAll(fd, sum));
  }
  std::printf("map %.4f read %.4f\n", map, read);
  return sum == 42 ? 3 : 0;  // keeps the reads from being optimised away
}
