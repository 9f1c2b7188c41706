#pragma once
// The command line's destinations: the copy is written to a file no one else sees, in the
// destination's folder, and takes the destination's name only once it is complete. Without
// overwriting, that name is given by a link, which fails if the name exists (no gap between
// looking and creating); with overwriting, by a rename over the old file, which stays untouched
// until then. An interrupted or failed job leaves no file under the name, and a killed one at
// most an unnamed file the kernel frees, or a ".NAME.stavrin-XXXXXX" beside the destination.
//
// Every decision about the destination lives here: a folder is refused, an existing file is
// refused unless overwriting is allowed, a device (/dev/null, say) is written where it stands,
// and what did not complete is removed. The copy gets the source's permission bits less the
// umask, as cp gives them.

#include "Destination.h"

namespace stavrin::cli {

class AtomicDestinations final : public DestinationPolicy {
 public:
  explicit AtomicDestinations(bool overwrite) : overwrite_(overwrite) {}

  std::unique_ptr<Destination> Open(const std::string& path, const FileStatus& source,
                                    DestinationRefusal& refusal, int& error) override;

 private:
  bool overwrite_;
};

}  // namespace stavrin::cli
