// The vector search for "00 00 01" against its scalar reference and against hand-placed codes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "StreamBuilder.h"
#include "scan/StartCodeIndex.h"
#include "scan/StartCodeSearch.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace stavrin::testing {
namespace {

TEST(StartCodeSearchTest, ScalarReferenceFindsTheFirstPrefix) {
  struct Case {
    const char* hex;
    std::size_t from;
    std::size_t expected;  // SIZE_MAX for "none": the search returns `to`
  };
  const Case cases[] = {
      {"00 00 01", 2, 2},
      {"55 00 01 00 00", 2, SIZE_MAX},
      {"00 00 00 00 01 00 00 01", 2, 4},
      {"00 00 01 00 00 01", 3, 5},
      {"00 00 02 01 00 01", 2, SIZE_MAX},
      {"FF FF 00 00 01", 4, 4},
      {"00 00 01 55", 3, SIZE_MAX},
  };
  for (const auto& c : cases) {
    const Bytes data = Hex(c.hex);
    const std::size_t expected = c.expected == SIZE_MAX ? data.size() : c.expected;
    EXPECT_EQ(FindStartCodePrefixScalar(data.data(), c.from, data.size()), expected) << c.hex;
    EXPECT_EQ(FindStartCodePrefix(data.data(), c.from, data.size()), expected) << c.hex;
  }
}

// One prefix at every position of a buffer long enough for several vector steps, searched
// from every start below it: catches lanes, the step's tail and the look-back across steps.
TEST(StartCodeSearchTest, FindsAPrefixAtEveryPositionFromEveryStart) {
  constexpr std::size_t kSize = 300;
  for (std::size_t at = 2; at < kSize; ++at) {
    Bytes data(kSize, 0x55);
    data[at - 2] = 0x00;
    data[at - 1] = 0x00;
    data[at] = 0x01;
    for (std::size_t from = 2; from <= at; ++from) {
      ASSERT_EQ(FindStartCodePrefix(data.data(), from, kSize), at) << at << " from " << from;
      ASSERT_EQ(FindStartCodePrefix(data.data(), from, at), at) << "end excluded";
    }
    ASSERT_EQ(FindStartCodePrefix(data.data(), at + 1 < kSize ? at + 1 : kSize, kSize), kSize);
  }
}

TEST(StartCodeSearchTest, AgreesWithScalarOnDenseRandomBuffers) {
  std::mt19937_64 rng(20261212);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = 3 + static_cast<std::size_t>(rng() % 400);
    Bytes data(size);
    const unsigned density = 1 + static_cast<unsigned>(rng() % 4);
    for (auto& b : data) {
      const auto r = rng() % 8;
      b = r < density ? 0x00 : r < density + 2 ? 0x01 : static_cast<std::uint8_t>(rng());
    }
    const std::size_t from = 2 + static_cast<std::size_t>(rng() % (size - 2));
    const std::size_t to = from + static_cast<std::size_t>(rng() % (size - from + 1));
    ASSERT_EQ(FindStartCodePrefix(data.data(), from, to),
              FindStartCodePrefixScalar(data.data(), from, to))
        << "size " << size << " from " << from << " to " << to;
  }
}

// The index of a buffer answers every search as the search itself does: inside it, in any
// order, and partly or wholly outside it (where it searches instead).
TEST(StartCodeSearchTest, AnIndexAnswersAsTheSearchDoes) {
  std::mt19937_64 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = 3 + static_cast<std::size_t>(rng() % 1000);
    Bytes data(size);
    for (auto& b : data) {
      b = static_cast<std::uint8_t>(rng() % 3);  // prefixes everywhere, overlapping
    }
    std::vector<std::uint32_t> all;
    FindAllStartCodePrefixes(data.data(), 2, size, all);
    std::vector<std::uint32_t> oneByOne;
    for (std::size_t p = FindStartCodePrefixScalar(data.data(), 2, size); p < size;
         p = FindStartCodePrefixScalar(data.data(), p + 1, size)) {
      oneByOne.push_back(static_cast<std::uint32_t>(p));
    }
    ASSERT_EQ(all, oneByOne) << "size " << size;

    const std::size_t skip = static_cast<std::size_t>(rng() % 3);  // index a part of the buffer
    StartCodeIndex index;
    index.Index(std::span<const std::uint8_t>(data).subspan(skip));
    for (int search = 0; search < 50; ++search) {
      const std::size_t from = 2 + static_cast<std::size_t>(rng() % (size - 2));
      const std::size_t to = from + static_cast<std::size_t>(rng() % (size - from + 1));
      ASSERT_EQ(index.Find(data.data(), from, to), FindStartCodePrefixScalar(data.data(), from, to))
          << "size " << size << " from " << from << " to " << to << ", indexed from " << skip;
    }
  }
}

TEST(StartCodeSearchTest, NamesItsImplementation) {
  const std::string name = StartCodeSearchName();
  EXPECT_TRUE(name == "avx2" || name == "sse2" || name == "scalar") << name;
}

#ifndef _WIN32
// The data sits right against inaccessible pages on both sides: a load before from - 2 or at or
// past `to` faults.
TEST(StartCodeSearchTest, ReadsNothingOutsideTheRange) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* raw = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(raw, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(raw);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  std::uint8_t* data = base + page;
  std::memset(data, 0x00, page);  // all zeros: the search must go to the very end
  for (std::size_t size : {page, page - 1, page - 31, page - 64, std::size_t{3}, std::size_t{40}}) {
    std::uint8_t* start = data + page - size;  // ends at the guard page
    EXPECT_EQ(FindStartCodePrefix(start, 2, size), size);
    start[size - 1] = 0x01;
    EXPECT_EQ(FindStartCodePrefix(start, 2, size), size - 1);
    start[size - 1] = 0x00;
    // Starting right at the front guard page.
    EXPECT_EQ(FindStartCodePrefix(data, 2, size), size);
  }
  munmap(raw, 3 * page);
}
#endif

}  // namespace
}  // namespace stavrin::testing
