#pragma once
// A source opened for a pass: the file and its status, its format judged once from its head,
// and the reader of that format, made with the means to read the file at any offset where the
// file allows it. A pipe cannot be read twice: the head read to judge it goes on to the pass.
// The patch, the survey and the verification open their sources through it, so that a file is
// judged alike wherever it is read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Pass.h"
#include "container/ContainerFormat.h"
#include "container/Demux.h"
#include "io/FileAccess.h"

namespace stavrin {

class OpenedSource {
 public:
  enum class Problem : std::uint8_t {
    kNone,
    kCannotOpen,  // error() says why
    kFolder,      // a folder, which some platforms open for reading all the same
    kCannotRead,  // its head could not be read; error() says why
  };

  OpenedSource(const std::string& path, File::Mode mode);
  // Its reader reads through it: it stays where it is.
  OpenedSource(const OpenedSource&) = delete;
  OpenedSource& operator=(const OpenedSource&) = delete;

  Problem problem() const { return problem_; }
  // The system's error number of kCannotOpen and kCannotRead (EISDIR for kFolder).
  int error() const { return error_; }
  File& file() { return file_; }
  const FileStatus& status() const { return status_; }
  // A regular file, read at any offset; a pipe or a device is read once, in order.
  bool Positioned() const { return status_.kind == FileKind::kRegular; }

  // Reads the head and judges the format as `handling` says; a source taken for an elementary
  // stream by `handling` alone is not read. False, with problem() kCannotRead, when the head
  // could not be read.
  bool Judge(ContainerHandling handling);
  // What Judge() found: the format, a transport stream's first packet, or why it is refused.
  const FormatGuess& guess() const { return guess_; }
  ContainerFormat format() const { return guess_.format; }
  // The first bytes read by Judge() (as many as the source holds, up to kFormatHeadBytes).
  std::span<const std::uint8_t> head() const { return head_; }

  // The reader of the judged format; `only`, when set, names the one video stream it hands on.
  std::unique_ptr<Demux> MakeReader(std::optional<StreamKey> only);
  // Where a pass reads the source from: the head of a pipe first, then the rest.
  PassSource PassFrom() { return PassSource(file_, status_, TakePipeHead()); }

 private:
  std::vector<std::uint8_t> TakePipeHead();

  File file_;
  FileStatus status_{};
  Problem problem_ = Problem::kNone;
  int error_ = 0;
  FormatGuess guess_;
  std::vector<std::uint8_t> head_;
  bool headConsumed_ = false;  // a pipe's head has been read off it
};

}  // namespace stavrin
