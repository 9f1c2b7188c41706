/*
 * Appends kOutputSuffix to the source path, keeping its own extension.
 */
#include "DeriveOutputPath.h"

namespace stavrin::ui {

std::string DeriveOutputPath(std::string_view sourcePath) {
  std::string path(sourcePath);
  path += kOutputSuffix;
  return path;
}

}  // namespace stavrin::ui
