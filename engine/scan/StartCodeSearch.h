#pragma once
// The hot loop of every scan: find the next "00 00 01" in memory.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stavrin {

// Returns the index p of the first byte 0x01 in data[from, to) with data[p-1] == 0 and
// data[p-2] == 0, or `to` when there is none. Requires from >= 2: the two bytes before `from`
// are read. Reads nothing at or beyond `to`. Uses AVX2 or SSE2 where the processor has them.
std::size_t FindStartCodePrefix(const std::uint8_t* data, std::size_t from, std::size_t to);

// Appends to `hits` the index of every such byte in data[from, to), in order (from >= 2, as
// above; indices must fit 32 bits).
void FindAllStartCodePrefixes(const std::uint8_t* data, std::size_t from, std::size_t to,
                              std::vector<std::uint32_t>& hits);

// The same search, one byte at a time; the reference for the vector versions.
std::size_t FindStartCodePrefixScalar(const std::uint8_t* data, std::size_t from, std::size_t to);

// Name of the search in use ("avx2", "sse2" or "scalar"), for benchmarks and reports.
const char* StartCodeSearchName();

}  // namespace stavrin
