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

#include <functional>

#include "io/Destination.h"

namespace stavrin::cli {

class AtomicDestinations final : public DestinationPolicy {
 public:
  // Reads the complete copy at its temporary path; false keeps the name from it, and the
  // temporary goes. (--verify: a copy that fails it never replaces the old destination.)
  using Check = std::function<bool(const std::string& temporary)>;
  // A Commit() that failed because the check said no reports this as its LastError().
  static constexpr int kCheckFailed = -1;

  explicit AtomicDestinations(bool overwrite, Check check = {})
      : overwrite_(overwrite), check_(std::move(check)) {}

  std::unique_ptr<Destination> Open(const std::string& path, const FileStatus& source,
                                    DestinationRefusal& refusal, int& error) override;

 private:
  bool overwrite_;
  Check check_;
};

}  // namespace stavrin::cli
