#pragma once
// The undo journal of in-place patches: a small text file that a person can read, written before
// the patch writes anything, from which every byte the patch changed can be put back.
//
//   stavrin undo journal 2
//   # comment lines start with '#'
//   file 7340032 2049:1835021 2 /media/clips/take 1.m2v
//   1412 1448 185b
//   88230 1448 185b
//   end
//
// The first line names the format and its version. A "file" line names a file as it was just
// before the patch: its size in bytes, its identity (device:inode, or on Windows volume serial
// number:file index, in decimal), the number of changes that follow, and its path, which runs to
// the end of the line ('%', control characters and bytes above 0x7E written as %XX). Each line
// after it is one change to that file: the offset of its first byte, in decimal, then the bytes
// as they were and as the patch writes them, in hex, as many of each. One journal may hold many
// files, and a file may come back in several blocks (a patch written in batches, or files patched
// side by side). "end" closes the journal once its run is over.
//
// A block is on the disk, whole, before any byte of it is written to its file. So a journal
// without its "end" whose blocks are all whole is that of a run killed half way, and it names
// every change written: undoing it puts everything back (exit status 0, with a note). The same
// holds when the last block is cut (fewer changes than its file line announces, or a last line
// without its line end) but none of the changes it kept was written: the run was killed while
// it wrote the block. When one of them was written, the journal itself was cut after the run:
// what it holds is put back, but the changes it lost cannot be, and the undo exits with status
// 1. Version 1 journals (no count, no "end") are still read; they are taken as whole.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/FileAccess.h"
#include "pass/PatchSink.h"

namespace stavrin {

struct JournalChange {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;  // as many bytes as `before`

  bool operator==(const JournalChange&) const = default;
};

struct JournalFile {
  std::string path;
  std::uint64_t size = 0;
  FileIdentity identity;
  std::vector<JournalChange> changes;

  bool operator==(const JournalFile&) const = default;
};

inline constexpr std::string_view kJournalFirstLine = "stavrin undo journal 2";
inline constexpr std::string_view kJournalFirstLineVersion1 = "stavrin undo journal 1";

// The changes the edits make: for each edit whose bytes change, one per run of its neighbouring
// bytes that holds a change (a sequence extension's two bytes side by side are one change),
// then one per run of neighbouring table bytes that change.
std::vector<JournalChange> ChangesOf(const EditGroups& edits,
                                     const std::vector<ByteEdit>& tables = {});

// The text of one block: the "file" line and a line per change.
std::string JournalBlockText(const JournalFile& file);

inline constexpr std::string_view kJournalEndLine = "end";

struct JournalParse {
  enum class Ending {
    kWhole,        // the "end" line (or a version 1 journal)
    kRunCutShort,  // no "end", but every block whole: the run was stopped before it ended
    kJournalCut,   // the last block (files.back()) lacks changes it announced
  };
  std::vector<JournalFile>
      files;  // each block as written, in order (a cut block as far as it goes)
  Ending ending = Ending::kWhole;
  std::string error;          // empty when the text is a journal; else what is wrong
  std::size_t errorLine = 0;  // 1-based
};

JournalParse ParseJournal(std::string_view text);

// Reads and parses the journal at `path`; a failure to read sets `systemError` and the error.
JournalParse ReadJournal(const std::string& path, int& systemError);

// Writes a journal. Record() may be called from several threads at once.
class JournalWriter {
 public:
  // Creates (or empties) the journal at `path` and writes its first lines. False when it could
  // not be; LastError() says why.
  bool Open(const std::string& path);
  // Appends a block for the in-place edits about to be written to the file at `path`, and
  // returns once it is on the storage device. Edits that change nothing are left out.
  bool Record(const std::string& path, const EditGroups& edits,
              const std::vector<ByteEdit>& tables = {});
  // Writes the "end" line and closes the journal; false when a late write failed.
  bool Close();
  int LastError() const { return error_.load(); }
  // Blocks recorded so far.
  std::size_t Blocks() const { return blocks_.load(); }

 private:
  bool Append(const std::string& text);

  std::mutex mutex_;
  File file_;
  std::atomic<int> error_{0};
  std::atomic<std::size_t> blocks_{0};
};

}  // namespace stavrin
