#pragma once

#include <string>
#include <string_view>

namespace stavrin::ui {

inline constexpr std::string_view kOutputSuffix = ".patched.m2v";

// The default destination of a source: the source path, unchanged, followed by ".patched.m2v".
// D:\video\clip.m2v gives D:\video\clip.m2v.patched.m2v.
std::string DeriveOutputPath(std::string_view sourcePath);

}  // namespace stavrin::ui
