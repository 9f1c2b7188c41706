/*
 * Opens a source, records why it cannot be used, reads its head once to judge the container format
 * and codec, and builds the format's reader. The calls go in order: the constructor must leave
 * problem() kNone before Judge(), and Judge() runs before MakeReader() or PassFrom(). A pipe's
 * head, once read by Judge(), is gone from the file, so it is kept and handed to the pass exactly
 * once.
 */
#include "OpenedSource.h"

#include <cerrno>

#include "container/MakeDemux.h"
#include "container/ProgramStreamVideoCodecs.h"
#include "format/BareStreamCodec.h"
#include "io/BlockSource.h"

namespace stavrin {

OpenedSource::OpenedSource(const std::string& path, File::Mode mode)
    : file_(File::Open(path, mode)) {
  // On failure status_ stays default-initialised, so Positioned() is false.
  if (!file_.IsOpen()) {
    problem_ = Problem::kCannotOpen;
    error_ = file_.LastError();
    return;
  }
  const std::optional<FileStatus> status = file_.Status();
  // A status that cannot be read is reported as kFolder too, with EISDIR.
  if (!status || status->kind == FileKind::kDirectory) {
    problem_ = Problem::kFolder;
    error_ = EISDIR;
    return;
  }
  status_ = *status;
}

bool OpenedSource::Judge(ContainerHandling handling) {
  // A bare stream by order is judged only for its codec, and only where reading its head
  // costs nothing (a pipe's would have to be handed back).
  if (handling == ContainerHandling::kElementaryOnly && !Positioned()) {
    return true;
  }
  head_.resize(kFormatHeadBytes);
  if (!ReadHead(file_, Positioned(), head_)) {
    problem_ = Problem::kCannotRead;
    error_ = file_.LastError();
    return false;
  }
  // Reading a pipe's head removes those bytes from it, so the pass must be given them first.
  headConsumed_ = !Positioned();
  guess_ = ChooseFormat(handling, head_);
  if (guess_.format == ContainerFormat::kElementary) {
    guess_.bareCodec = BareStreamCodec(head_);
  } else if (guess_.format == ContainerFormat::kProgramStream) {
    guess_.programStreamCodecs = ProgramStreamVideoCodecs(head_);
  }
  return true;
}

std::unique_ptr<Demux> OpenedSource::MakeReader(std::optional<StreamKey> only) {
  PositionedRead read;
  // For a pipe or device `read` stays empty, and the demultiplexer gets no way to read at an
  // offset.
  if (Positioned()) {
    read = [this](std::uint64_t at, void* buffer, std::size_t size) {
      return file_.ReadAt(at, buffer, size);
    };
  }
  return MakeDemux(guess_.format, only, read, guess_.firstPacket, guess_.bareCodec,
                   guess_.programStreamCodecs);
}

std::vector<std::uint8_t> OpenedSource::TakePipeHead() {
  // Returns the head once and clears the flag, so a second PassFrom() does not replay it.
  if (!headConsumed_) {
    return {};
  }
  headConsumed_ = false;
  return head_;
}

}  // namespace stavrin
