/*
 * Matches the run's names by file identity, the volume and index pair IdentityOfPath gives, not by
 * spelling. Standard input ("-") has no identity, so it neither matches nor is matched.
 */
#include "BatchFiles.h"

#include <cstdint>
#include <map>
#include <utility>

#include "CommandLine.h"
#include "io/FileAccess.h"

namespace stavrin::cli {
namespace {

std::optional<FileIdentity> IdentityOfSource(const std::string& source) {
  return source == kStandardStream ? std::nullopt : IdentityOfPath(source);
}

}  // namespace

std::vector<std::optional<std::size_t>> EarlierNamesOfSameFile(
    const std::vector<std::string>& sources) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> first;
  std::vector<std::optional<std::size_t>> earlier(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (const std::optional<FileIdentity> identity = IdentityOfSource(sources[i])) {
      // emplace keeps the first index for a pair. With sources a, b and a link to a, the result is
      // {nullopt, nullopt, 0}.
      const auto [at, added] = first.emplace(std::make_pair(identity->volume, identity->index), i);
      if (!added) {
        earlier[i] = at->second;
      }
    }
  }
  return earlier;
}

std::optional<std::size_t> SourceNamedBy(const std::string& path,
                                         const std::vector<std::string>& sources) {
  const std::optional<FileIdentity> identity = IdentityOfPath(path);
  // A path with no identity skips the loop and yields nullopt.
  for (std::size_t i = 0; i < sources.size() && identity; ++i) {
    if (IdentityOfSource(sources[i]) == identity) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace stavrin::cli
