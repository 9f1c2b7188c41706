// Files of kinds stavrin does not read are told from elementary streams by their first bytes,
// never edited blind by the dialog, and refused or warned about by the command line's choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ContainerBuilder.h"
#include "EngineDrivers.h"
#include "JobMessages.h"
#include "MxfBuilder.h"
#include "StreamBuilder.h"
#include "TempFiles.h"

namespace stavrin::testing {
namespace {

// The characters of a literal, NULs included.
template <std::size_t N>
Bytes Text(const char (&text)[N]) {
  // N counts the literal's terminating NUL, so N - 1 drops only that one; NULs written inside the
  // literal stay, because the size comes from the array and not from strlen. For example,
  // Text("OggS\0\x02") is six bytes ending 00 02.
  return Bytes(text, text + N - 1);
}

// The cases treat this as an MXF header partition's key. The look-alike rows below differ from it
// only in their last bytes, and each of those must stay elementary.
const Bytes kMxfHeaderKey = Hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 04 00");

// Puts runIn bytes of 0xFF before the key and 64 filler bytes after it. The rows expect the key to
// be found after kMxfRunInBytes - 1 bytes of run-in but not after kMxfRunInBytes, so the run-in
// search must stop between those two lengths.
Bytes WithRunIn(std::size_t runIn, const Bytes& key) {
  return Cat({Filler(runIn, 0xFF), key, Filler(64)});
}

// Makes eight copies of one packet of size bytes, filled with 0x10 except for the sync byte 0x47
// at prefix, which must be below size. Packets(192, 4) puts sync bytes at 4, 196, 388 and so on,
// so each 192-byte packet has four bytes ahead of its sync byte.
Bytes Packets(std::size_t size, std::size_t prefix) {
  Bytes packet(size, 0x10);
  packet[prefix] = 0x47;
  Bytes out;
  // Eight packets leave seven whole ones after any cut inside the first, and the cut loops below
  // still expect those to be found.
  for (int i = 0; i < 8; ++i) {
    out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

// One row of HeadCases. head is the whole input given to the detectors; format is DetectFormat's
// expected verdict; foreign is the kind it should name, or kNone for a file that is read as a
// container or as a bare stream.
struct HeadCase {
  const char* name;
  Bytes head;
  ContainerFormat format;
  ForeignFormat foreign;
};

// Builds the table afresh on each call. Each group of rows shares the expectation its comment
// names, and kEs is the verdict every row that is not a read container expects.
std::vector<HeadCase> HeadCases() {
  const Bytes video = SequenceStart(0x85);
  // Read at run time from STAVRIN_FIXTURE_DIR. The real-stream rows use it whole and from its
  // second byte, so recognising a stream must not depend on a start code at offset 0.
  const Bytes fixture = ReadFile(STAVRIN_FIXTURE_DIR "/testsrc-422.m2v");
  using F = ForeignFormat;
  constexpr auto kEs = ContainerFormat::kElementary;
  constexpr auto kMxf = ContainerFormat::kMxf;
  constexpr auto kMp4 = ContainerFormat::kMp4;
  constexpr auto kMov = ContainerFormat::kQuickTime;
  return {
      // Elementary streams, and look-alikes that must stay elementary.
      {"sequence header", video, kEs, F::kNone},
      {"zero stuffing, then a sequence header", Cat({Filler(300, 0), video}), kEs, F::kNone},
      {"a real stream", fixture, kEs, F::kNone},
      {"a real stream from its second byte", Bytes(fixture.begin() + 1, fixture.end()), kEs,
       F::kNone},
      {"the key past a run-in of 64 KiB", WithRunIn(kMxfRunInBytes, kMxfHeaderKey), kEs, F::kNone},
      {"the primer pack key, no partition", Hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 05 01 00"),
       kEs, F::kNone},
      {"a partition key of a bad status", Hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 05 00"),
       kEs, F::kNone},
      {"a box too small for its header", Cat({Hex("00 00 00 04"), Text("ftyp")}), kEs, F::kNone},
      {"a 64-bit box size too small", Cat({Hex("00 00 00 01"), Text("mdat"), Filler(8, 0)}), kEs,
       F::kNone},
      {"an unknown box type", Cat({Hex("00 00 00 18"), Text("ftyx"), Filler(16)}), kEs, F::kNone},
      {"RIFF without a form type", Text("RIFF\x10\0\0\0"), kEs, F::kNone},
      {"Ogg of another version", Text("OggS\x01"), kEs, F::kNone},
      {"FLV of another version", Text("FLV\x02"), kEs, F::kNone},
      {"empty", {}, kEs, F::kNone},
      // MXF is read as a container.
      {"MXF header partition", Cat({kMxfHeaderKey, Filler(100)}), kMxf, F::kNone},
      {"MXF body partition first", Hex("06 0E 2B 34 02 05 01 01 0D 01 02 01 01 03 01 00"), kMxf,
       F::kNone},
      {"MXF after a short run-in", WithRunIn(1000, kMxfHeaderKey), kMxf, F::kNone},
      {"MXF after the longest run-in", WithRunIn(kMxfRunInBytes - 1, kMxfHeaderKey), kMxf,
       F::kNone},
      // MP4 and QuickTime are read as containers, named by the ftyp brand.
      {"MP4", Cat({Hex("00 00 00 18"), Text("ftypisom"), Filler(16, 0)}), kMp4, F::kNone},
      {"QuickTime by its brand", Cat({Hex("00 00 00 14"), Text("ftypqt  "), Filler(12, 0)}), kMov,
       F::kNone},
      {"QuickTime opening with moov to the end", Cat({Filler(4, 0), Text("moov")}), kMov,
       F::kNone},
      {"QuickTime opening with a 64-bit mdat",
       Cat({Hex("00 00 00 01"), Text("mdat"), Hex("00 00 00 01 00 00 00 00")}), kMov, F::kNone},
      {"a fragmented MP4 segment", Cat({Hex("00 00 00 18"), Text("styp"), Filler(16, 0)}), kMp4,
       F::kNone},
      {"Matroska", Hex("1A 45 DF A3 A3 42 86 81 01"), ContainerFormat::kMatroska, F::kNone},
      // Kinds stavrin does not read.
      {"AVI", Text("RIFF\x10\0\0\0AVI LIST"), kEs, F::kAvi},
      {"WAV", Text("RIFF\x10\0\0\0WAVEfmt "), kEs, F::kWav},
      {"WAV beyond 4 GiB", Text("RF64\xff\xff\xff\xffWAVEds64"), kEs, F::kWav},
      {"another RIFF form", Text("RIFF\x10\0\0\0CDXAfmt "), kEs, F::kRiff},
      {"ASF", Hex("30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C 00"), kEs, F::kAsf},
      {"Ogg", Text("OggS\0\x02"), kEs, F::kOgg},
      {"FLV", Text("FLV\x01\x05"), kEs, F::kFlv},
      // The MPEG containers keep their verdicts.
      {"transport stream", Packets(188, 0), ContainerFormat::kTransportStream, F::kNone},
      {"transport stream of 192-byte packets", Packets(192, 4),
       ContainerFormat::kPrefixedTransportStream, F::kNone},
      {"program stream", Hex("00 00 01 BA 44 00 04 00 04 01 01 89 C3 F8"),
       ContainerFormat::kProgramStream, F::kNone},
  };
}

TEST(FormatRecognitionTest, HeadsAreJudgedByContent) {
  for (const HeadCase& c : HeadCases()) {
    SCOPED_TRACE(c.name);
    // DetectFormat judges by content alone with no --format choice; ChooseFormat, tested further
    // down, adds the command line's handling on top.
    const FormatGuess guess = DetectFormat(c.head);
    EXPECT_EQ(guess.format, c.format);
    EXPECT_EQ(guess.foreign, c.foreign);
    // An elementary stream's front ends still know MXF as a kind they do not read.
    EXPECT_EQ(RecogniseForeign(c.head),
              c.format == ContainerFormat::kMxf        ? ForeignFormat::kMxf
              : IsIsoMedia(c.format)                   ? ForeignFormat::kIsoMedia
              : c.format == ContainerFormat::kMatroska ? ForeignFormat::kMatroska
                                                       : c.foreign);
    // TransportPacketSize must agree with the verdict: 188 or 192 for the two transport forms, and
    // 0 for every other head, MXF and elementary ones included.
    EXPECT_EQ(TransportPacketSize(c.head),
              c.format == ContainerFormat::kTransportStream           ? 188u
              : c.format == ContainerFormat::kPrefixedTransportStream ? 192u
                                                                      : 0u);
    // Only foreign rows carry a refusal here. Its text is built from ForeignFileName, so renaming
    // a kind changes the message the command line prints.
    if (c.foreign != ForeignFormat::kNone) {
      EXPECT_EQ(guess.refusal, std::string("it is ") + ForeignFileName(c.foreign) +
                                   ", which stavrin does not read (--format es would edit it "
                                   "as a bare stream and may change bytes of its other tracks)");
    }
  }
}

// A transport stream cut, or recorded from, inside a packet is read from its first whole packet;
// a head that starts as a video stream does, and could also be a container, is refused as either
// and names both readings.
TEST(FormatRecognitionTest, OffSyncAndAmbiguousHeads) {
  const Bytes video = SequenceStart(0x85);
  const Bytes ts = Packets(188, 0);
  const Bytes m2ts = Packets(192, 4);
  // Returns the bytes of b from offset at onward; at must not pass b.size().
  const auto from = [](const Bytes& b, std::size_t at) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
  };
  // A transport stream whose first packet holds a sequence header 50 bytes in, cut there.
  Bytes startCodeCut = ts;
  // The sequence header overwrites packet payload starting 50 bytes in. After the cut at 50, the
  // head begins with a video start code, while the next sync byte sits at 188 - 50 = 138, the
  // firstPacket the row expects.
  std::copy(video.begin(), video.end(), startCodeCut.begin() + 50);
  startCodeCut = from(startCodeCut, 50);
  // An elementary stream with four 0x47 bytes 188 apart by chance, and nothing after.
  Bytes chance = Cat({video, Filler(1000)});
  // Writes 0x47 kSyncRunPackets times, at 30, 218, 406 and so on, 188 bytes apart. The row below
  // expects this to stay elementary but be refused as ambiguous, with a transport reading from
  // offset 30.
  for (std::size_t k = 0; k < kSyncRunPackets; ++k) {
    chance[30 + k * 188] = 0x47;
  }
  constexpr auto kEs = ContainerFormat::kElementary;
  constexpr auto kTs = ContainerFormat::kTransportStream;
  constexpr auto kM2ts = ContainerFormat::kPrefixedTransportStream;
  const std::string eitherMxf =
      "it could be an elementary stream, or an MXF file whose run-in starts with 00 00 01: say "
      "--format es or --format mxf";
  // firstPacket is the offset where the first whole packet begins; for 192-byte packets that
  // includes the four prefix bytes. refusal is the expected start of the message, empty for none.
  // ambiguous is the second reading a refused head could take.
  const struct {
    const char* name;
    Bytes head;
    ContainerFormat format;
    std::uint64_t firstPacket;
    std::string refusal;
    std::optional<ContainerFormat> ambiguous;
  } cases[] = {
      {"TS cut 1 byte in", from(ts, 1), kTs, 187, "", {}},
      {"TS cut 94 bytes in", from(ts, 94), kTs, 94, "", {}},
      {"TS cut 187 bytes in", from(ts, 187), kTs, 1, "", {}},
      {"TS after 1,000 bytes of garbage", Cat({Filler(1000), ts}), kTs, 1000, "", {}},
      {"TS after more garbage than is searched", Cat({Filler(2000), ts}), kEs, 0, "", {}},
      {"0x47 first, and no packets", Cat({Hex("47"), Filler(2000)}), kEs, 0,
       "it starts like a transport stream (0x47)", {}},
      {"M2TS cut 1 byte in", from(m2ts, 1), kM2ts, 191, "", {}},
      {"M2TS cut inside the prefix", from(m2ts, 3), kM2ts, 189, "", {}},
      {"M2TS cut 100 bytes in", from(m2ts, 100), kM2ts, 92, "", {}},
      {"TS cut at a start code, in sync throughout", startCodeCut, kTs, 138, "", {}},
      {"a stream with 0x47 bytes 188 apart by chance", chance, kEs, 30,
       "it could be an elementary stream, or a transport stream whose first 188-byte packet "
       "starts at offset 30: say --format es or --format ts",
       kTs},
      {"a partition key inside a video stream", Cat({video, Filler(500), kMxfHeaderKey}), kEs, 0,
       eitherMxf, ContainerFormat::kMxf},
      {"an MXF run-in that starts with an extension look-alike",
       Cat({Hex("00 00 01 B5 14 8A 00 01"), Filler(3000, 0), kMxfHeaderKey, Filler(64)}), kEs, 0,
       eitherMxf, ContainerFormat::kMxf},
  };
  // Tries every cut from 1 to 191 bytes. The first whole packet starts at the packet length minus
  // the cut: for example, a cut of 3 gives 192 - 3 = 189 for M2TS, where the prefix, not the sync
  // byte, begins. A cut of 188 or more would leave the 188-byte stream starting on a packet
  // boundary, so only cuts below 188 are tried for it.
  for (std::size_t cut = 1; cut < 192; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut) + " bytes in");
    if (cut < 188) {
      const FormatGuess guess = DetectFormat(from(ts, cut));
      EXPECT_EQ(guess.format, kTs);
      EXPECT_EQ(guess.firstPacket, 188 - cut);
    }
    const FormatGuess guess = DetectFormat(from(m2ts, cut));
    EXPECT_EQ(guess.format, kM2ts);
    EXPECT_EQ(guess.firstPacket, 192 - cut);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatGuess guess = DetectFormat(c.head);
    EXPECT_EQ(guess.format, c.format);
    // Rows give only the start of the refusal, so the advice after it can grow without touching
    // them. The next check catches an actual refusal where the row expects none.
    EXPECT_EQ(guess.refusal.substr(0, std::min(guess.refusal.size(), c.refusal.size())),
              c.refusal);
    EXPECT_EQ(guess.refusal.empty(), c.refusal.empty()) << guess.refusal;
    // firstPacket means something only for a transport verdict or a refused ambiguous head. The
    // MXF ambiguities expect 0, and the chance stream expects 30, the offset of its transport
    // reading.
    if (IsTransportStream(c.format) || c.ambiguous) {
      EXPECT_EQ(guess.firstPacket, c.firstPacket);
    }
    EXPECT_EQ(guess.ambiguous, c.ambiguous);
    // None of these heads is of a foreign kind, so every refusal here comes from ambiguity or from
    // a lone 0x47.
    EXPECT_EQ(guess.foreign, ForeignFormat::kNone);
  }
}

TEST(FormatRecognitionTest, EachHandlingDecides) {
  const Bytes mxf = Cat({kMxfHeaderKey, Filler(100)});
  const Bytes mp4 = Cat({Hex("00 00 00 18"), Text("ftypisom"), Filler(16, 0)});
  const Bytes ts = Packets(188, 0);
  const Bytes ps = Hex("00 00 01 BA 44 00 04 00 04 01 01 89 C3 F8");
  // Uses 204-byte packets; the checked handling is expected to pass them as elementary with no
  // refusal.
  const Bytes parity = Packets(204, 0);
  // Video first, then an MXF header key 500 filler bytes later, so by content this head has two
  // readings.
  const Bytes eitherMxf = Cat({SequenceStart(0x85), Filler(500), kMxfHeaderKey, Filler(64)});
  Bytes eitherTs = Cat({SequenceStart(0x85), Filler(1000)});
  // Uses the same 0x47 pattern as the chance stream above, which gives a transport reading from
  // offset 30.
  for (std::size_t k = 0; k < kSyncRunPackets; ++k) {
    eitherTs[30 + k * 188] = 0x47;
  }
  using H = ContainerHandling;
  const struct {
    const char* name;
    H handling;
    // This is a reference: each row binds one of the locals above, and those outlive the array.
    const Bytes& head;
    ContainerFormat format;
    std::string refusal;  // the start of it
  } cases[] = {
      // Named elementary, anything is a bare stream; what it is, is still said.
      {"MXF named elementary", H::kElementaryOnly, mxf, ContainerFormat::kElementary, ""},
      {"MXF named a program stream", H::kProgramStream, mxf, ContainerFormat::kMxf,
       "it is no program stream"},
      {"MXF by content", H::kAuto, mxf, ContainerFormat::kMxf, ""},
      {"MXF checked", H::kElementaryChecked, mxf, ContainerFormat::kElementary,
       "it is an MXF file"},
      {"MP4 checked", H::kElementaryChecked, mp4, ContainerFormat::kElementary,
       "it is an MP4/QuickTime file"},
      {"MP4 by content", H::kAuto, mp4, ContainerFormat::kMp4, ""},
      {"transport stream checked", H::kElementaryChecked, ts, ContainerFormat::kElementary,
       "it is a transport stream"},
      // A program stream is refused at its pack start code, as before.
      {"program stream checked", H::kElementaryChecked, ps, ContainerFormat::kElementary, ""},
      {"204-byte packets checked", H::kElementaryChecked, parity, ContainerFormat::kElementary,
       ""},
      // A head of two readings: a --format that names one takes it.
      {"MXF or a stream, by content", H::kAuto, eitherMxf, ContainerFormat::kElementary,
       "it could be an elementary stream, or an MXF file"},
      {"MXF or a stream, named MXF", H::kMxf, eitherMxf, ContainerFormat::kMxf, ""},
      {"MXF or a stream, named a transport stream", H::kTransportStream, eitherMxf,
       ContainerFormat::kElementary, "it could be an elementary stream, or an MXF file"},
      {"MXF or a stream, checked", H::kElementaryChecked, eitherMxf, ContainerFormat::kElementary,
       "it is an MXF file"},
      {"TS or a stream, named a transport stream", H::kTransportStream, eitherTs,
       ContainerFormat::kTransportStream, ""},
      {"TS or a stream, named MXF", H::kMxf, eitherTs, ContainerFormat::kElementary,
       "it could be an elementary stream, or a transport stream"},
      {"TS or a stream, checked", H::kElementaryChecked, eitherTs, ContainerFormat::kElementary,
       "it is a transport stream"},
      {"MXF named MXF", H::kMxf, mxf, ContainerFormat::kMxf, ""},
      {"a transport stream named MXF", H::kMxf, ts, ContainerFormat::kTransportStream,
       "it is no MXF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ChooseFormat applies the handling to what the content shows. A handling that names one of an
    // ambiguous head's readings takes it; one that names neither reading still refuses with both.
    // kElementaryChecked refuses MXF, MP4 and transport heads by name.
    const FormatGuess guess = ChooseFormat(c.handling, c.head);
    EXPECT_EQ(guess.format, c.format);
    EXPECT_EQ(guess.refusal.substr(0, c.refusal.size()), c.refusal);
    EXPECT_EQ(guess.refusal.empty(), c.refusal.empty()) << guess.refusal;
  }
  // kElementaryOnly takes even an MXF head as a bare stream, yet still reports it as foreign MXF.
  EXPECT_EQ(ChooseFormat(H::kElementaryOnly, mxf).foreign, ForeignFormat::kMxf);
  // Naming a transport stream on the ambiguous head takes the reading found at offset 30.
  EXPECT_EQ(ChooseFormat(H::kTransportStream, eitherTs).firstPacket, 30u);
}

// The dialog's job refuses such a file before it writes anything, with an Error box, and ends
// as every job ends.
TEST(FormatRecognitionTest, CheckedJobRefusesBeforeWriting) {
  // Tail for the MXF and WAV files. It opens with 00 00 01, so past the header the file holds
  // start-code bytes an elementary reader would look at.
  const Bytes audioLike = Cat({Hex("00 00 01 B5 14 8A 00 01 00 00"), Filler(300, 0)});
  const struct {
    const char* name;
    Bytes file;
    // The phrase the Error box uses to name the file; both transport forms share one phrase.
    const char* kind;
  } cases[] = {
      {"MXF", Cat({WithRunIn(0, kMxfHeaderKey), SequenceStart(0x85), audioLike}), "an MXF file"},
      {"MOV", Cat({Hex("00 00 00 14"), Text("ftypqt  "), Filler(8, 0), SequenceStart(0x85)}),
       "an MP4/QuickTime file"},
      {"Matroska", Cat({Hex("1A 45 DF A3"), SequenceStart(0x85)}), "a Matroska file"},
      {"AVI", Cat({Text("RIFF\x10\0\0\0AVI "), SequenceStart(0x85)}), "an AVI file"},
      {"WAV", Cat({Text("RIFF\x10\0\0\0WAVE"), audioLike}), "a WAV file"},
      {"ASF", Cat({Hex("30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C"), SequenceStart(0x85)}),
       "an ASF file"},
      {"Ogg", Cat({Text("OggS\0"), SequenceStart(0x85)}), "an Ogg file"},
      {"FLV", Cat({Text("FLV\x01"), SequenceStart(0x85)}), "an FLV file"},
      {"transport stream", Cat({Packets(188, 0), SequenceStart(0x85)}), "a transport stream"},
      {"M2TS", Cat({Packets(192, 4), SequenceStart(0x85)}), "a transport stream"},
  };
  for (const auto& c : cases) {
    // Both output modes must refuse before the source or a destination is touched.
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inPlace ? " in place" : " copy"));
      TempDir dir;
      WriteFile(dir / "in", c.file);
      JobRequest request;
      request.sourcePath = PathText(dir / "in");
      request.destPath = PathText(dir / "out");
      request.inPlace = inPlace;
      // kElementaryChecked is the handling that refuses these files; kElementaryOnly would take
      // them as bare streams.
      request.environment.containers = ContainerHandling::kElementaryChecked;
      const JobRun run = RunJob(request);
      // No extension is patched and the destination is never opened, which shows the refusal comes
      // before any write.
      EXPECT_EQ(run.outcome.end, JobEnd::kContainerRefused);
      EXPECT_EQ(run.outcome.extensionsPatched, 0u);
      EXPECT_FALSE(run.outcome.destinationOpened);
      // Expects exactly one Error box and then the usual closing status line, in that order; any
      // extra host call fails the comparison.
      const std::vector<HostCall> expected = {
          HostCall::Message(std::string("The input file must be an elementary\nstream, not ") +
                                c.kind + ".",
                            messages::kErrorCaption, ui::kMessageStyleOk),
          HostCall::Status("Done!  [elapsed: 0 sec]")};
      EXPECT_EQ(run.calls, expected);
      // The source bytes are unchanged, in place as well as when copying.
      EXPECT_EQ(ReadFile(dir / "in"), c.file);
      // No output file is left behind, not even an empty one.
      EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
  }
}

// An MXF file whose run-in starts with 00 00 01 B5, as a video stream might: by content it is
// refused, nothing written, naming both readings; named MXF it is patched as one, its sound
// left alone. Edited as a bare stream, the run-in and the sound's look-alikes would change.
TEST(FormatRecognitionTest, AHeadOfTwoReadingsIsRefusedUntilAFormatIsNamed) {
  // Six bytes opening with 00 00 01 B5. They are placed at the file's head and twice in the sound
  // element.
  const Bytes lookAlike = Hex("00 00 01 B5 14 8A");
  // One default-built picture descriptor, handed to the first partition.
  const MxfPicture picture[] = {MxfPicture{}};
  MxfBuilder b;
  // Builds a 300-byte run-in, three partitions, a picture element whose value opens with a
  // sequence header, and a sound-track element holding the look-alike twice with zeros between.
  // The builder also records the offsets the byte check below exempts.
  b.RunIn(300)
      .Partition(0x02, 0, picture)
      .Partition(0x03, 1)
      .Element(MxfElementKey(0x15010500), Cat({SequenceStart(0x85), Filler(40)}))
      .Element(MxfElementKey(kMxfSoundTrack), Cat({lookAlike, Filler(20, 0), lookAlike}))
      .Partition(0x04, 0);
  Bytes file = b.Finish();
  // Overwrites the first six of the 300 run-in bytes, so the file opens with the look-alike and
  // could, by content, be a video stream as well as MXF.
  std::copy(lookAlike.begin(), lookAlike.end(), file.begin());
  for (const bool inPlace : {false, true}) {
    // kAuto judges by content and must refuse; kMxf names one reading and must patch.
    for (const ContainerHandling handling : {ContainerHandling::kAuto, ContainerHandling::kMxf}) {
      const bool named = handling == ContainerHandling::kMxf;
      SCOPED_TRACE(std::string(named ? "named MXF" : "by content") +
                   (inPlace ? ", in place" : ", copy"));
      TempDir dir;
      WriteFile(dir / "in", file);
      JobRequest request;
      request.sourcePath = PathText(dir / "in");
      // An in-place run takes no destination; the source file itself is rewritten.
      request.destPath = inPlace ? std::string() : PathText(dir / "out");
      request.inPlace = inPlace;
      request.environment.containers = handling;
      const JobRun run = RunJob(request);
      if (!named) {
        EXPECT_EQ(run.outcome.end, JobEnd::kContainerRefused);
        EXPECT_EQ(run.outcome.refusal,
                  "it could be an elementary stream, or an MXF file whose run-in starts with "
                  "00 00 01: say --format es or --format mxf");
        EXPECT_FALSE(run.outcome.destinationOpened);
        EXPECT_EQ(ReadFile(dir / "in"), file);
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        // Skips the patch checks, which only hold when MXF was named.
        continue;
      }
      // ASSERT, not EXPECT: the reads below need a completed run.
      ASSERT_EQ(run.outcome.end, JobEnd::kCompleted);
      EXPECT_EQ(run.outcome.format, ContainerFormat::kMxf);
      // Exactly one extension is patched: the picture's, not the look-alikes in the run-in or the
      // sound.
      EXPECT_EQ(run.outcome.extensionsPatched, 1u);
      // The extension's two bytes and the header metadata's copies, nothing else: 4:2:2@Main
      // becomes Main@Main.
      const Bytes after = ReadFile(dir / (inPlace ? "in" : "out"));
      // The patch rewrites bytes where they stand, so the file size stays the same.
      ASSERT_EQ(after.size(), file.size());
      // The look-alikes carry 14 after B5, so searching for 18 lands on the picture's extension;
      // id is the offset of that 18.
      const Bytes extension = Hex("00 00 01 B5 18");
      const auto id = static_cast<std::size_t>(
          std::search(file.begin(), file.end(), extension.begin(), extension.end()) -
          file.begin() + 4);
      // The byte after B5 must now read 14 instead of 18.
      EXPECT_EQ(after[id], 0x14);
      // Every other byte must be unchanged, run-in and sound included, except the extension's two
      // bytes and the header metadata offsets the builder recorded. ASSERT stops at the first
      // offset that differs.
      for (std::size_t at = 0; at < file.size(); ++at) {
        const bool copy = at == b.profileAndLevelAt[0] || at == b.codingUlAt[0] ||
                          at == b.codingUlAt[0] + 1;
        if (at != id && at != id + 1 && !copy) {
          ASSERT_EQ(after[at], file[at]) << "offset " << at;
        }
      }
    }
  }
}

// A real elementary stream, and a program stream, go exactly as they went before the check.
TEST(FormatRecognitionTest, CheckedJobKeepsElementaryAndProgramStreams) {
  const Bytes fixture = ReadFile(STAVRIN_FIXTURE_DIR "/testsrc-422.m2v");
  // A stream with a pack start code 100 filler bytes after its sequence header. The checked run
  // must treat it exactly as the unchecked one does.
  const Bytes ps = Cat({SequenceStart(0x85), Filler(100), Hex("00 00 01 BA 44"), Filler(20)});
  // Loops over pointers so the trace can tell the two inputs apart by address.
  for (const Bytes* file : {&fixture, &ps}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(file == &ps ? "program stream" : "fixture") +
                   (inPlace ? " in place" : " copy"));
      std::vector<Bytes> results;
      std::vector<JobRun> runs;
      // Each file runs once unchecked and once checked, each time in a fresh directory, and every
      // observable result must match.
      for (const ContainerHandling handling :
           {ContainerHandling::kElementaryOnly, ContainerHandling::kElementaryChecked}) {
        TempDir dir;
        WriteFile(dir / "in", *file);
        JobRequest request;
        request.sourcePath = PathText(dir / "in");
        request.destPath = PathText(dir / "out");
        request.inPlace = inPlace;
        request.levelCode = kLevelHigh;
        request.environment.containers = handling;
        runs.push_back(RunJob(request));
        // In place, the result is the source file; otherwise it is the destination.
        const std::filesystem::path result = inPlace ? dir / "in" : dir / "out";
        // A run that wrote no output yields empty bytes, so the two runs must also agree on
        // whether anything was written.
        results.push_back(std::filesystem::exists(result) ? ReadFile(result) : Bytes());
      }
      EXPECT_EQ(results[0], results[1]);
      EXPECT_EQ(runs[0].calls, runs[1].calls);
      EXPECT_EQ(runs[0].outcome.end, runs[1].outcome.end);
      EXPECT_EQ(runs[0].outcome.extensionsPatched, runs[1].outcome.extensionsPatched);
    }
  }
}

}  // namespace
}  // namespace stavrin::testing
