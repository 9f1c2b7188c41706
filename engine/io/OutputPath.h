#pragma once
// The destination of a copy when none is named: the source path, unchanged, followed by
// ".patched.m2v" (D:\video\clip.m2v gives D:\video\clip.m2v.patched.m2v). The dialog and the
// command line both derive it here.

#include <string>
#include <string_view>

namespace stavrin {

inline constexpr std::string_view kDerivedDestinationSuffix = ".patched.m2v";

inline std::string DerivedDestination(std::string_view sourcePath) {
  std::string path(sourcePath);
  path += kDerivedDestinationSuffix;
  return path;
}

}  // namespace stavrin
