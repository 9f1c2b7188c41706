#pragma once
// Where copy mode writes, and what becomes of it when the job ends. The host chooses the policy:
// the direct one creates or empties the named file and writes it directly, and leaves it as it
// stands when a job fails; another may write a temporary file and give it the name only once it
// is complete.

#include <cstdint>
#include <memory>
#include <string>

#include "FileAccess.h"

namespace stavrin {

class Destination {
 public:
  virtual ~Destination() = default;
  virtual File& file() = 0;
  // True when the file may be written at any offset, by several workers at once.
  virtual bool Positioned() const = 0;
  // The job completed with `length` bytes written: make them the destination. False, with
  // LastError(), when that failed (the destination is then as if abandoned).
  virtual bool Commit(std::uint64_t length) = 0;
  // The job did not complete; `length` bytes of it were written in order.
  virtual void Abandon(std::uint64_t length) = 0;
  virtual int LastError() const = 0;
};

enum class DestinationRefusal {
  kOpenFailed,  // cannot be created or written (LastError-style error number alongside)
  kExists,      // exists, and the policy does not overwrite
};

class DestinationPolicy {
 public:
  virtual ~DestinationPolicy() = default;
  // Opens `path` for a copy of `source`. Null on failure, with `refusal` and `error` set.
  virtual std::unique_ptr<Destination> Open(const std::string& path, const FileStatus& source,
                                            DestinationRefusal& refusal, int& error) = 0;
};

// The direct policy: the file is created or emptied and written where it stands; after a
// failure it keeps what was written, in order, up to the failure.
DestinationPolicy& DirectDestinations();

}  // namespace stavrin
