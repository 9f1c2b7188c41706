#include "PatchWriter.h"

namespace stavrin {

bool WriteEdit(File& file, const ExtensionEdit& edit) {
  if (!edit.Changes()) {
    return true;  // nothing to write: the file keeps its modification time too
  }
  if (edit.hasLevel && edit.levelOffset == edit.profileOffset + 1) {
    const std::uint8_t pair[2] = {edit.profile, edit.level};
    return file.WriteAt(edit.profileOffset, pair, 2);
  }
  // Apart (the two bytes lie in two packets of a container), or the first alone.
  if (edit.profile != edit.oldProfile && !file.WriteAt(edit.profileOffset, &edit.profile, 1)) {
    return false;
  }
  return !edit.hasLevel || edit.level == edit.oldLevel ||
         file.WriteAt(edit.levelOffset, &edit.level, 1);
}

bool InPlaceEdits::Level(std::uint64_t offset, std::uint8_t value, std::uint8_t old) {
  pending_.levelOffset = offset;
  pending_.level = value;
  pending_.oldLevel = old;
  pending_.hasLevel = true;
  return Complete();
}

bool InPlaceEdits::EndOfStream() {
  return !open_ || Complete();
}

bool InPlaceEdits::Complete() {
  open_ = false;
  return Add(pending_);
}

bool InPlaceEdits::Add(const ExtensionEdit& edit) {
  if (file_ == nullptr) {
    gathered_.push_back(edit);
  } else if (!WriteEdit(*file_, edit)) {
    return false;
  }
  ++count_;
  return true;
}

}  // namespace stavrin
