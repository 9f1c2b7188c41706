#pragma once
// A path the user chose, with a Browse button or by a drop, put into its field and into the
// settings of the next job.

#include <string>

#include "DialogState.h"

namespace stavrin::ui {

// The source field takes `path`, and the destination field its derived destination, even
// while that field is disabled.
void TakeSource(DialogState& state, const std::string& path);
// The destination field alone takes `path`.
void TakeDestination(DialogState& state, const std::string& path);

}  // namespace stavrin::ui
