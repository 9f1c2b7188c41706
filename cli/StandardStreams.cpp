/*
 * Gives the engine a path for standard input and gives patches a destination that writes to
 * standard output. Each Open flushes stdio and duplicates the standard output descriptor. It then
 * wraps the duplicate in a destination that is never positioned. Commit and Abandon close only
 * that duplicate, so standard output itself stays open for later writes.
 */
#include "StandardStreams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

namespace stavrin::cli {
namespace {

int DuplicateStandardOutput() {
  // Flushes bytes that stdio still buffers so they come out before any bytes written through the
  // duplicate, keeping the output in order.
  std::fflush(stdout);
#ifdef _WIN32
  // Binary mode stops Windows from translating newline bytes in the patched stream.
  _setmode(_fileno(stdout), _O_BINARY);
  return _dup(_fileno(stdout));
#else
  return ::dup(STDOUT_FILENO);
#endif
}

// Never positioned: standard output may be a pipe, or a file opened for appending.
class StandardOutput final : public Destination {
 public:
  explicit StandardOutput(File file) : file_(std::move(file)) {}
  File& file() override { return file_; }
  bool Positioned() const override { return false; }
  // The length is ignored because there is nothing to truncate or seek. Success is whether the
  // duplicate closed.
  bool Commit(std::uint64_t /*length*/) override { return file_.Close(); }
  void Abandon(std::uint64_t /*length*/) override { (void)file_.Close(); }
  int LastError() const override { return file_.LastError(); }

 private:
  File file_;
};

class StandardOutputPolicy final : public DestinationPolicy {
 public:
  std::unique_ptr<Destination> Open(const std::string& /*path*/, const FileStatus& /*source*/,
                                    DestinationRefusal& refusal, int& error) override {
    const int descriptor = DuplicateStandardOutput();
    // A failed duplicate becomes kOpenFailed, with errno kept for the message.
    if (descriptor < 0) {
      refusal = DestinationRefusal::kOpenFailed;
      error = errno;
      return nullptr;
    }
    return std::make_unique<StandardOutput>(File::Adopt(descriptor));
  }
};

}  // namespace

std::string StandardInputPath() {
#ifdef _WIN32
  // Windows gets an empty path, meaning the system has no path for standard input.
  return {};
#else
  return "/dev/stdin";
#endif
}

DestinationPolicy& StandardOutputDestinations() {
  // A function-local static, built on first call, so every caller shares one policy for the
  // program's lifetime.
  static StandardOutputPolicy policy;
  return policy;
}

}  // namespace stavrin::cli
