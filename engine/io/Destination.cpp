/*
 * Implements the direct policy: Open creates or empties the named file and wraps it, and both
 * Commit and Abandon end the job the same way. A regular file is cut to the length handled in
 * order and then closed; anything else is only closed.
 */
#include "Destination.h"

namespace stavrin {

namespace {

class DirectDestination final : public Destination {
 public:
  explicit DirectDestination(File file) : file_(std::move(file)) {
    const auto status = file_.Status();
    // A failed Status() counts as not positioned, so that file is never truncated.
    positioned_ = status && status->kind == FileKind::kRegular;
  }

  File& file() override { return file_; }
  bool Positioned() const override { return positioned_; }

  bool Commit(std::uint64_t length) override { return End(length); }
  void Abandon(std::uint64_t length) override { (void)End(length); }
  int LastError() const override { return file_.LastError(); }

 private:
  // Workers in turns may have written past where the job ended; what was handled in order is
  // what stays.
  bool End(std::uint64_t length) {
    // Close runs even after a failed Truncate, so the descriptor is still released; either failure
    // makes the result false.
    const bool cut = !positioned_ || file_.Truncate(length);
    return file_.Close() && cut;
  }

  File file_;
  bool positioned_ = false;
};

class DirectPolicy final : public DestinationPolicy {
 public:
  std::unique_ptr<Destination> Open(const std::string& path, const FileStatus& /*source*/,
                                    DestinationRefusal& refusal, int& error) override {
    File file = File::Open(path, File::Mode::kCreateOrEmpty);
    if (!file.IsOpen()) {
      refusal = DestinationRefusal::kOpenFailed;
      error = file.LastError();
      return nullptr;
    }
    return std::make_unique<DirectDestination>(std::move(file));
  }
};

}  // namespace

DestinationPolicy& DirectDestinations() {
  // One stateless policy, built on first use and shared by every caller.
  static DirectPolicy policy;
  return policy;
}

}  // namespace stavrin
