#pragma once

#include "DialogState.h"

namespace stavrin::ui {

// The two Browse buttons. The source Browse fills the source field and the derived destination;
// the destination Browse fills the destination field. Cancelling changes nothing.
void BrowseForSource(DialogState& state);
void BrowseForDestination(DialogState& state);

}  // namespace stavrin::ui
