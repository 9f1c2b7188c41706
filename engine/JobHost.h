#pragma once
// The engine's only way out while a job runs: how far it has read. What the job came to is its
// JobOutcome, which each front end words for itself.

#include <cstdint>

namespace stavrin {

class JobHost {
 public:
  // Called on the job's calling thread with the bytes of the source consumed so far, in order, as
  // they grow, and the source's size as measured when it was opened (-1 if it could not be).
  virtual void Progress(std::uint64_t bytesConsumed, std::int64_t sourceSize) = 0;

 protected:
  JobHost() = default;
  JobHost(const JobHost&) = default;
  JobHost& operator=(const JobHost&) = default;
  ~JobHost() = default;
};

}  // namespace stavrin
