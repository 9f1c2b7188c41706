#include "StartCodeSearch.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define STAVRIN_X86 1
#include <immintrin.h>
#endif

namespace stavrin {

std::size_t FindStartCodePrefixScalar(const std::uint8_t* data, std::size_t from, std::size_t to) {
  std::size_t i = from;
  while (i < to) {
    const void* hit = std::memchr(data + i, 0x01, to - i);
    if (hit == nullptr) {
      return to;
    }
    const std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (data[p - 1] == 0 && data[p - 2] == 0) {
      return p;
    }
    i = p + 1;
  }
  return to;
}

#ifdef STAVRIN_X86

// For every position p, (b[p] ^ 0x01) | b[p-1] | b[p-2] is zero exactly where "00 00 01" ends.
// Three overlapping loads give the three bytes; 64 positions are tested per step, and the
// common case, nothing there, costs one test.

#define STAVRIN_AVX2 __attribute__((target("avx2")))
#define STAVRIN_SSE2 __attribute__((target("sse2")))

STAVRIN_AVX2 static inline __m256i Load32(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A mask of the positions p in [q, q + 32) where "00 00 01" ends.
STAVRIN_AVX2 static inline __m256i Hits32(const std::uint8_t* q) {
  const __m256i x = _mm256_or_si256(_mm256_xor_si256(Load32(q), _mm256_set1_epi8(1)),
                                    _mm256_or_si256(Load32(q - 1), Load32(q - 2)));
  return _mm256_cmpeq_epi8(x, _mm256_setzero_si256());
}

// The same for [q, q + 64), bit k standing for q + k; the common case, nothing there, costs one
// test.
STAVRIN_AVX2 static inline std::uint64_t Hits64(const std::uint8_t* q) {
  const __m256i low = Hits32(q);
  const __m256i high = Hits32(q + 32);
  const __m256i any = _mm256_or_si256(low, high);
  if (_mm256_testz_si256(any, any)) {
    return 0;
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

STAVRIN_AVX2 static std::size_t FindAvx2(const std::uint8_t* data, std::size_t from,
                                         std::size_t to) {
  std::size_t i = from;
  for (; i + 64 <= to; i += 64) {
    const std::uint64_t mask = Hits64(data + i);
    if (mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
  }
  // Short spans (a transport packet's payload is 184 bytes at most) end here, not in memchr.
  if (i + 32 <= to) {
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(Hits32(data + i)));
    if (mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    i += 32;
  }
  return FindStartCodePrefixScalar(data, i, to);
}

// Every hit in the whole 64-byte steps of [from, to); returns where the steps ended.
STAVRIN_AVX2 static std::size_t FindAllAvx2(const std::uint8_t* data, std::size_t from,
                                            std::size_t to, std::vector<std::uint32_t>& hits) {
  std::size_t i = from;
  for (; i + 64 <= to; i += 64) {
    for (std::uint64_t mask = Hits64(data + i); mask != 0; mask &= mask - 1) {
      hits.push_back(
          static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctzll(mask))));
    }
  }
  return i;
}

STAVRIN_SSE2 static inline __m128i Load16(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

STAVRIN_SSE2 static inline __m128i Hits16(const std::uint8_t* q) {
  const __m128i x = _mm_or_si128(_mm_xor_si128(Load16(q), _mm_set1_epi8(1)),
                                 _mm_or_si128(Load16(q - 1), Load16(q - 2)));
  return _mm_cmpeq_epi8(x, _mm_setzero_si128());
}

STAVRIN_SSE2 static inline std::uint64_t Mask16(__m128i hits, int shift) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(hits))) << shift;
}

STAVRIN_SSE2 static std::size_t FindSse2(const std::uint8_t* data, std::size_t from,
                                         std::size_t to) {
  std::size_t i = from;
  for (; i + 64 <= to; i += 64) {
    const std::uint8_t* p = data + i;
    const __m128i h0 = Hits16(p);
    const __m128i h1 = Hits16(p + 16);
    const __m128i h2 = Hits16(p + 32);
    const __m128i h3 = Hits16(p + 48);
    const __m128i any = _mm_or_si128(_mm_or_si128(h0, h1), _mm_or_si128(h2, h3));
    if (_mm_movemask_epi8(any) != 0) {
      const std::uint64_t mask = Mask16(h0, 0) | Mask16(h1, 16) | Mask16(h2, 32) | Mask16(h3, 48);
      return i + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
  }
  return FindStartCodePrefixScalar(data, i, to);
}

#endif  // STAVRIN_X86

namespace {

using SearchFunction = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t);

struct Search {
  SearchFunction function;
  const char* name;
};

Search ChooseSearch() {
#ifdef STAVRIN_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    return {FindAvx2, "avx2"};
  }
  if (__builtin_cpu_supports("sse2")) {
    return {FindSse2, "sse2"};
  }
#endif
  return {FindStartCodePrefixScalar, "scalar"};
}

const Search& ChosenSearch() {
  static const Search search = ChooseSearch();
  return search;
}

}  // namespace

void FindAllStartCodePrefixes(const std::uint8_t* data, std::size_t from, std::size_t to,
                              std::vector<std::uint32_t>& hits) {
  std::size_t i = from;
#ifdef STAVRIN_X86
  if (ChosenSearch().function == FindAvx2) {
    i = FindAllAvx2(data, from, to, hits);
  }
#endif
  // The rest, and processors without AVX2: one search after another.
  for (i = ChosenSearch().function(data, i, to); i < to;
       i = ChosenSearch().function(data, i + 1, to)) {
    hits.push_back(static_cast<std::uint32_t>(i));
  }
}

std::size_t FindStartCodePrefix(const std::uint8_t* data, std::size_t from, std::size_t to) {
  return ChosenSearch().function(data, from, to);
}

const char* StartCodeSearchName() {
  return ChosenSearch().name;
}

}  // namespace stavrin
