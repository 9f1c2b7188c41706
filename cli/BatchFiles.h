#pragma once
// The files a run's names refer to, by identity: one file named twice (another spelling, a
// link) is patched once, and a journal must not be one of the files it records.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace stavrin::cli {

// For each source, the earlier source that names the same file, if one does.
std::vector<std::optional<std::size_t>> EarlierNamesOfSameFile(
    const std::vector<std::string>& sources);

// The first source that is the file `path` names (also through a link), if one is.
std::optional<std::size_t> SourceNamedBy(const std::string& path,
                                         const std::vector<std::string>& sources);

}  // namespace stavrin::cli
