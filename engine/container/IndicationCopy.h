#pragma once
// The copies of a video stream's profile and level that a container holds beside the stream's
// own sequence extensions: a video_stream_descriptor in a transport stream's program map table
// or in a program stream map, and (in other containers) the fields of a codec configuration.
// A patch that changed only the extensions would leave them saying the old value, and players,
// receivers and analysers that read the container would believe them.
//
// A container hands on the copies that must change together (a table section, whose CRC covers
// them all) as one group, found whole, with the means to rewrite them: it alone knows where the
// bytes lie and what check covers them. The patch decides what each copy should say.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "io/ByteEdit.h"

#include "format/Indication.h"

namespace stavrin {

// A video stream's key: its stream id (program stream) or its PID (transport stream).
using StreamKey = std::uint16_t;

enum class CopyKind : std::uint8_t {
  kTransportDescriptor,    // video_stream_descriptor or AVC_video_descriptor of a PMT section
  kProgramMapDescriptor,   // video_stream_descriptor of a program stream map
  kMxfProfileAndLevel,     // ProfileAndLevel item of an MXF MPEG-2 video descriptor
  kMxfCodingUl,            // profile-level byte of an MXF picture essence coding label
  kMxfAvcSubDescriptor,    // AVCLevel (and AVCProfileConstraint) of an MXF AVC sub-descriptor
  kIsoEsdsExtension,       // sequence extension in an MP4 esds DecoderSpecificInfo
  kIsoGlblExtension,       // sequence extension in a QuickTime glbl atom
  kIsoObjectType,          // objectTypeIndication of an MP4 esds (the profile alone)
  kIsoSampleEntryCode,     // a QuickTime sample entry's code that names 4:2:2 (never rewritten)
  kMatroskaCodecPrivate,   // sequence extension in a Matroska track's CodecPrivate (or,
                           // H.264's, its avcC's copies)
  kIsoCodecConfiguration,  // H.264's avcC: its own indication and each SPS in it
};

// Whether a copy of `kind` of a stream of `codec` lies in a parameter set of the stream's own: an
// SPS of H.264's configuration record (MP4's avcC, Matroska's CodecPrivate), often the stream's
// only ones (avc1).
constexpr bool InParameterSet(CopyKind kind, Codec codec) {
  return (codec == Codec::kH264 || codec == Codec::kHevc) &&
         (kind == CopyKind::kIsoCodecConfiguration || kind == CopyKind::kMatroskaCodecPrivate);
}

struct IndicationCopy {
  StreamKey stream = 0;
  CopyKind kind = CopyKind::kTransportDescriptor;
  CopyHolds holds = CopyHolds::kProfileAndLevel;
  // Where it lives, as the report names it, e.g. "PMT of program 1 (PID 0x1000)": repetitions
  // of one table share it.
  std::string place;
  std::uint64_t offset = 0;  // file offset of the byte that holds it
  // What it says (for kProfile, as CopyValue() gives it).
  Indication indication;
};

// What a rewrite of a group makes: the bytes that change (the copies and any check that covers
// them, computed anew) and what could not be rewritten, each as a sentence.
struct CopyRewrite {
  std::vector<ByteEdit> bytes;
  std::vector<std::string> notes;
};

class CopyGroup {
 public:
  virtual ~CopyGroup() = default;

  // The copies of the group, of the video streams the demultiplexer hands on.
  virtual std::span<const IndicationCopy> Copies() const = 0;
  // False when the group's check (a table's CRC_32) was already wrong: a patch leaves it alone.
  virtual bool Intact() const = 0;
  // What the group is and where it begins, for messages: "PMT section", offset.
  virtual std::string Name() const = 0;
  virtual std::uint64_t Offset() const = 0;
  // The edits that make Copies()[i] say `values[i]` (std::nullopt: leave it), with the group's
  // check computed anew. Only for an intact group.
  virtual CopyRewrite Rewrite(std::span<const std::optional<Indication>> values) const = 0;

 protected:
  CopyGroup() = default;
  CopyGroup(const CopyGroup&) = default;
  CopyGroup& operator=(const CopyGroup&) = default;
};

}  // namespace stavrin
