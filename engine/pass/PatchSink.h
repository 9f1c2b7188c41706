#pragma once
// Where a patch's replacements go: the patch sink. The patch work hands each edit a scanner
// yields (a group of bytes that change together, each old and new at its own offset: a sequence
// extension's two) to one sink, which decides how it is written:
// - into the copy (CopySink): the replacement is made in the piece being taken, which is then
//   written to the destination with the others; a first byte that lies in a piece written
//   already is written over the copy once the pass is done (a positioned destination), or the
//   bytes from it on are held back until its pair is settled (a destination written in order).
// - in place at once (InPlaceAtOnce): each edit is written to the source as soon as it is known,
//   with the codes as they stand then (a change while the job runs applies from the next one on).
// - in place gathered (GatheredInPlace): the edits are kept while the stream is scanned and
//   written once it has ended, all or nothing, after a journal of them; a stream with more
//   extensions than can be held is written in batches as it goes.
// In place, only the bytes that change are written, both in one call where they are neighbours.
// The copies of the indication a container's tables hold go the same three ways, a group of them
// (a table, with its CRC) all or nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "EditGroups.h"
#include "container/IndicationCopy.h"
#include "io/BlockSource.h"
#include "io/FileAccess.h"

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

// Writes the bytes that change, each run of neighbours in one call, and nothing that would not
// change (the file keeps its modification time then). False when a write failed.
bool WriteBytes(File& file, std::span<const ByteEdit> bytes);

// What a group of bytes handed to PatchSink::Bytes() is: its name, for a message that says what
// was not written ("PMT section", "CRC-32 element"); and for a check over a range before it (a
// Matroska CRC-32 element), that range, which a write in place puts down in one call with the
// check so that no stop between them leaves the check wrong.
struct ByteGroup {
  std::string name;
  std::uint64_t coversFrom = 0;
  std::uint64_t coversTo = 0;  // coversFrom == coversTo: a check of nothing but its own bytes
};

// Gathered in-place edits a job holds at most before it writes them as it goes (a pathological
// stream of nothing but sequence extensions); real streams have a few per second of video.
inline constexpr std::size_t kMostGatheredEdits = std::size_t{1} << 18;

class PatchSink {
 public:
  enum class Made : std::uint8_t {
    kMade,    // the edit is made (or will be, once the pass is done)
    kPassed,  // too late: its first byte has gone out unchanged; it does not count
    kFailed,  // a write failed
  };
  virtual ~PatchSink() = default;
  // The work takes bytes [from, to) of `piece`, the stream's next ones.
  virtual void Begin(Piece& piece, std::size_t from, std::size_t to) = 0;
  // The byte at `offset` as it stands: in the piece being taken or, held back, before it.
  virtual std::uint8_t Read(std::uint64_t offset) const = 0;
  // A scanner's edit: bytes that change together, in file order, each as read; all or none
  // (kPassed, none made, when one of them has gone out already).
  virtual Made Edit(std::span<const ByteEdit> group) = 0;
  // The bytes of a group of copies of the indication and of the check that covers them, all or
  // none: kPassed (none made) when one of them can no longer be.
  virtual Made Bytes(std::span<const ByteEdit> bytes, const ByteGroup& group) = 0;
  // The piece is taken (up to `upTo`, a stream offset); bytes from `openFrom` on may still
  // change. False when a write failed.
  virtual bool Taken(std::uint64_t upTo, std::uint64_t openFrom) = 0;
  // The stream ended: nothing is open any more. False when a write failed.
  virtual bool StreamEnded() { return true; }
  // Bytes from Taken()'s `openFrom` on are kept in memory until they may no longer change.
  virtual bool HoldsBack() const { return false; }
  // Edits made so far: into the copy, or written in place.
  std::uint64_t made() const { return made_; }

 protected:
  std::uint64_t made_ = 0;
};

// The part of a sink that reads the piece being taken.
class PieceSink : public PatchSink {
 public:
  void Begin(Piece& piece, std::size_t from, std::size_t /*to*/) override {
    piece_ = &piece;
    pieceFrom_ = piece.offset + from;
  }
  std::uint8_t Read(std::uint64_t offset) const override {
    return piece_->data[offset - piece_->offset];
  }

 protected:
  Piece* piece_ = nullptr;
  std::uint64_t pieceFrom_ = 0;  // stream offset of the first byte taken from the piece
};

// Copy mode: replacements made in the pieces. With `passWrites` the pass writes each piece at
// its offset once taken, and a first byte in a piece handed on already is written over the copy
// by WriteLate(); otherwise the sink writes the pieces to `writer` in order, holding back the
// bytes from an open pair's first byte until it is settled.
class CopySink final : public PatchSink {
 public:
  CopySink(CopyWriter& writer, bool passWrites) : writer_(writer), passWrites_(passWrites) {}

  void Begin(Piece& piece, std::size_t from, std::size_t to) override;
  std::uint8_t Read(std::uint64_t offset) const override { return *Where(offset); }
  Made Edit(std::span<const ByteEdit> group) override;
  Made Bytes(std::span<const ByteEdit> bytes, const ByteGroup& group) override;
  bool Taken(std::uint64_t upTo, std::uint64_t openFrom) override;
  bool StreamEnded() override;
  bool HoldsBack() const override { return !passWrites_; }
  // After a pass that wrote the pieces: the first bytes that fell in pieces handed on already.
  bool WriteLate();

 private:
  std::uint8_t* Where(std::uint64_t offset) const;
  // Makes `bytes` in the piece, where they are held back, or later over the copy.
  Made Place(std::span<const ByteEdit> bytes);
  bool WriteOut(std::uint64_t cut);

  struct LateByte {
    std::uint64_t offset;
    std::uint8_t value;
  };
  CopyWriter& writer_;
  bool passWrites_;
  Piece* piece_ = nullptr;
  std::uint64_t pieceFrom_ = 0;  // file offset of the first byte taken from the piece
  std::uint64_t pieceTo_ = 0;
  std::vector<std::uint8_t> held_;
  std::uint64_t heldFrom_ = 0;
  std::vector<LateByte> late_;
};

// In place, each edit written as soon as it is known.
class InPlaceAtOnce final : public PieceSink {
 public:
  explicit InPlaceAtOnce(File& file) : file_(file) {}
  Made Edit(std::span<const ByteEdit> group) override;
  Made Bytes(std::span<const ByteEdit> bytes, const ByteGroup& group) override;
  bool Taken(std::uint64_t /*upTo*/, std::uint64_t /*openFrom*/) override { return true; }
  int LastError() const { return file_.LastError(); }

 private:
  File& file_;
};

// Nothing written: every edit and every group of bytes is taken as made and counted, so that a
// pass says what a patch would come to without a byte of the file changing.
class CountingSink final : public PieceSink {
 public:
  Made Edit(std::span<const ByteEdit> /*group*/) override {
    ++made_;
    return Made::kMade;
  }
  Made Bytes(std::span<const ByteEdit> /*bytes*/, const ByteGroup& /*group*/) override {
    return Made::kMade;
  }
  bool Taken(std::uint64_t /*upTo*/, std::uint64_t /*openFrom*/) override { return true; }
};

// In place, all or nothing: the edits are gathered and Commit() writes them once the whole
// stream is scanned, after `beforeWriting` (the journal) has taken them. A stream with more than
// kMostGatheredEdits is written in batches as the scan goes (writtenInBatches()).
class GatheredInPlace final : public PieceSink {
 public:
  enum class Failure : std::uint8_t { kNone, kCutShort, kJournal, kWrite };
  // Takes the scanners' edits and the tables' bytes about to be written.
  using BeforeWriting = std::function<bool(const EditGroups&, const std::vector<ByteEdit>&)>;

  // `file` null: only gather (a survey of what would change, a test).
  GatheredInPlace(File* file, BeforeWriting beforeWriting)
      : file_(file), beforeWriting_(std::move(beforeWriting)) {}
  Made Edit(std::span<const ByteEdit> group) override;
  Made Bytes(std::span<const ByteEdit> bytes, const ByteGroup& group) override;
  bool Taken(std::uint64_t upTo, std::uint64_t openFrom) override;
  // Writes what is gathered (what lies wholly before `before`); false with failure() set when
  // it could not all be written. Each check is written with the bytes it covers, or neither is.
  bool Commit(std::uint64_t before = std::numeric_limits<std::uint64_t>::max());

  const EditGroups& gathered() const { return gathered_; }
  const std::vector<ByteEdit>& gatheredBytes() const { return bytes_; }
  std::uint64_t gatheredTotal() const { return gatheredTotal_; }
  bool writtenInBatches() const { return writtenInBatches_; }
  Failure failure() const { return failure_; }
  int systemError() const { return systemError_; }
  // After a failed write: the groups of bytes (tables, checks) left unwritten, by name.
  const std::map<std::string, std::uint64_t>& groupsNotWritten() const { return groupsNotWritten_; }

 private:
  struct Group {
    ByteGroup what;
    std::size_t first;  // its bytes in bytes_
    std::size_t count;
  };
  // Writes what is gathered in file order, each check in one call with the range it covers.
  bool WriteGathered();

  File* file_;
  BeforeWriting beforeWriting_;
  EditGroups gathered_;
  std::vector<ByteEdit> bytes_;  // of the tables
  std::vector<Group> groups_;
  std::map<std::string, std::uint64_t> groupsNotWritten_;
  std::uint64_t gatheredTotal_ = 0;
  bool writtenInBatches_ = false;
  Failure failure_ = Failure::kNone;
  int systemError_ = 0;
};

}  // namespace stavrin
