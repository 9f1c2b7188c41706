#pragma once

namespace stavrin::ui {

// The two Browse buttons. The source Browse fills the source field and the derived destination;
// the destination Browse fills the destination field. Cancelling changes nothing.
void BrowseForSource();
void BrowseForDestination();

}  // namespace stavrin::ui
