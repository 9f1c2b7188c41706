#pragma once
// The sink half of the engine's byte channel: what a patch writes.
//
// Copy mode writes every piece, its replacements made, to the destination: each at its own
// offset when several workers write at once, one after the other otherwise (pipes, devices).
// In place, only the two bytes of each sequence extension are written, both in one call where
// they lie side by side, and only where they change; either as soon as both are known, or
// gathered while the stream is scanned and written once the scan has ended, so that a refusal,
// a failed read or a stop during the scan leaves the file as it was.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FileAccess.h"

namespace stavrin {

class CopyWriter {
 public:
  virtual ~CopyWriter() = default;
  // Writes `bytes`, the stream's bytes from `offset` on with their replacements made.
  virtual bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) = 0;
};

class FileCopyWriter final : public CopyWriter {
 public:
  // `positioned`: each write at its own offset (several workers, a regular destination);
  // otherwise one after the other at the destination's current position.
  FileCopyWriter(File& destination, bool positioned)
      : destination_(destination), positioned_(positioned) {}

  bool Write(std::span<const std::uint8_t> bytes, std::uint64_t offset) override {
    return positioned_ ? destination_.WriteAt(offset, bytes.data(), bytes.size())
                       : destination_.WriteAll(bytes.data(), bytes.size());
  }

 private:
  File& destination_;
  bool positioned_;
};

// The two bytes of one sequence extension, before and after.
struct ExtensionEdit {
  std::uint64_t profileOffset = 0;
  std::uint64_t levelOffset = 0;
  std::uint8_t profile = 0;  // new values
  std::uint8_t level = 0;
  std::uint8_t oldProfile = 0;  // as read
  std::uint8_t oldLevel = 0;
  bool hasLevel = false;  // false when the stream ended after the first byte

  bool Changes() const { return profile != oldProfile || (hasLevel && level != oldLevel); }
};

// Writes one edit: both bytes in one call where they are neighbours, and nothing that would
// not change. False when a write failed.
bool WriteEdit(File& file, const ExtensionEdit& edit);

// The in-place edits of one stretch of the stream.
class InPlaceEdits {
 public:
  // `file` is written at once as each edit is complete; without it edits are gathered.
  explicit InPlaceEdits(File* writeAtOnce) : file_(writeAtOnce) {}

  // The first byte of an extension; its second byte comes with Level().
  void Profile(std::uint64_t offset, std::uint8_t value, std::uint8_t old) {
    pending_ = {offset, 0, value, 0, old, 0, false};
    open_ = true;
  }
  // False when the edit was to be written and the write failed.
  bool Level(std::uint64_t offset, std::uint8_t value, std::uint8_t old);
  // The stream ended after a first byte: that byte alone is the edit. False on a failed write.
  bool EndOfStream();
  // A whole edit, its two bytes found apart (a container): complete at once. False when the
  // edit was to be written and the write failed.
  bool Add(const ExtensionEdit& edit);

  bool Open() const { return open_; }
  // Edits complete so far (written at once, or gathered).
  std::uint64_t Count() const { return count_; }
  const std::vector<ExtensionEdit>& Gathered() const { return gathered_; }
  void ForgetGathered() { gathered_.clear(); }
  int LastError() const { return file_ != nullptr ? file_->LastError() : 0; }

 private:
  bool Complete();

  File* file_;
  ExtensionEdit pending_;
  bool open_ = false;
  std::uint64_t count_ = 0;
  std::vector<ExtensionEdit> gathered_;
};

}  // namespace stavrin
