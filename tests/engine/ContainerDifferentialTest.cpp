// The container patch against the byte-wise model of the demultiplexing, on random and
// adversarial program and transport streams: video split at every byte across packets, start
// code look-alikes in audio, private and non-video streams, stuffing, scrambled and lost packets,
// transport errors, discontinuities, CRCs, garbage between packs, bytes flipped, slipped in and
// files cut short. Each case in copy mode and in place, in pieces of several sizes. And the
// demultiplexers alone (MXF's and MP4's too): what they hand on and count must not depend on where the
// pieces are cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ContainerBuilder.h"
#include "ContainerModel.h"
#include "DemuxRecorder.h"
#include "IsoBuilder.h"
#include "MatroskaBuilder.h"
#include "MemoryPasses.h"
#include "MxfBuilder.h"
#include "container/Demux.h"
#include "container/MakeDemux.h"
#include "format/mpeg2/CopyValue.h"

namespace stavrin::testing {
namespace {

constexpr int kShards = 4;
constexpr int kCasesPerShard = 1500 / STAVRIN_CASE_DIVISOR;
// The rarer kinds of case (a file begun inside a packet, a cut, a track defined twice) are sure
// to come up only in the full run, not in the tenth the sanitizer and Windows builds make.
constexpr bool kEveryKindComesUp = STAVRIN_CASE_DIVISOR == 1;

std::size_t Below(std::mt19937_64& rng, std::size_t n) {
  return static_cast<std::size_t>(rng() % n);
}
bool OneIn(std::mt19937_64& rng, std::size_t n) {
  return Below(rng, n) == 0;
}
void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Elementary stream bytes dense in sequence extensions, near misses and start codes.
Bytes VideoBytes(std::mt19937_64& rng, std::size_t parts) {
  static constexpr std::uint8_t kIndications[] = {0x85, 0x48, 0x44, 0x14, 0x8A};
  static constexpr std::uint8_t kAlphabet[] = {0x00, 0x00, 0x01, 0xB5, 0xBA, 0x14, 0x1F, 0x8A};
  Bytes out;
  for (std::size_t i = 0; i < parts; ++i) {
    switch (Below(rng, 5)) {
      case 0:
      case 1:
        Append(out, SequenceStart(kIndications[Below(rng, std::size(kIndications))]));
        break;
      case 2:
        for (std::size_t n = Below(rng, 24); n > 0; --n)
          out.push_back(kAlphabet[Below(rng, std::size(kAlphabet))]);
        break;
      case 3:
        Append(out, {0, 0, 1, static_cast<std::uint8_t>(OneIn(rng, 3) ? 0xBA : 0xB5),
                     static_cast<std::uint8_t>(0x10 | Below(rng, 16))});
        break;
      default:
        out.resize(out.size() + Below(rng, 40), static_cast<std::uint8_t>(0x40 + Below(rng, 64)));
        break;
    }
  }
  return out;
}

Bytes Chunk(const Bytes& video, std::size_t& at, std::size_t most) {
  const std::size_t n = std::min(most, video.size() - at);
  Bytes out(video.begin() + static_cast<std::ptrdiff_t>(at),
            video.begin() + static_cast<std::ptrdiff_t>(at + n));
  at += n;
  return out;
}

// A PES packet with an MPEG-1 header: stuffing, then a presentation time stamp.
Bytes Mpeg1Packet(std::uint8_t id, const Bytes& payload, std::size_t stuffing) {
  const std::size_t length = stuffing + 5 + payload.size();
  Bytes out = {
      0, 0, 1, id, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.resize(out.size() + stuffing, 0xFF);
  Append(out, {0x21, 0x00, 0x01, 0x00, 0x01});
  Append(out, payload);
  return out;
}

// The descriptors of a stream in a program table: none, copies of the indication, an MPEG-1 only
// one, a short one, another kind.
Bytes Descriptors(std::mt19937_64& rng) {
  static constexpr std::uint8_t kIndications[] = {0x85, 0x48, 0x14, 0x8A};
  Bytes out;
  for (std::size_t n = Below(rng, 3); n > 0; --n) {
    switch (Below(rng, 6)) {
      case 0:
        Append(out, VideoStreamDescriptor(std::nullopt));
        break;
      case 3:
        Append(out, {0x28, 0x04, 100, 0x00, 51, 0x3F});  // an AVC_video_descriptor
        break;
      case 1:
        Append(out, {0x02, 0x02, 0x18, 0x85});
        break;
      case 2:
        Append(out, {0x0A, 0x04, 'e', 'n', 'g', 0x00});
        break;
      default:
        Append(out, VideoStreamDescriptor(kIndications[Below(rng, std::size(kIndications))]));
        break;
    }
  }
  return out;
}

Bytes RandomProgramStream(std::mt19937_64& rng) {
  const Bytes video[2] = {VideoBytes(rng, 2 + Below(rng, 12)), VideoBytes(rng, Below(rng, 6))};
  std::size_t at[2] = {0, 0};
  const Bytes lookAlike = VideoBytes(rng, 3);
  Bytes ps;
  while (at[0] < video[0].size() || at[1] < video[1].size()) {
    switch (Below(rng, 8)) {
      case 0:
        if (OneIn(rng, 4)) {
          // MPEG-2 video, H.264, a coding not read, a type that names none.
          constexpr std::uint8_t kTypes[] = {0x02, 0x02, 0x1B, 0x10, 0x80};
          const TableStream streams[] = {{kTypes[Below(rng, 5)], 0xE0, Descriptors(rng)},
                                         {0x03, 0xC0, Descriptors(rng)},
                                         {kTypes[Below(rng, 5)], 0xE1, Descriptors(rng)}};
          Append(ps, ProgramStreamMap(streams, OneIn(rng, 5)));
        } else if (OneIn(rng, 3)) {
          Append(ps, {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1});  // an MPEG-1 pack
        } else {
          // An MPEG-2 pack, now and then with stuffing bytes.
          const auto stuffing = static_cast<std::uint8_t>(OneIn(rng, 2) ? Below(rng, 8) : 0);
          AppendPack(ps);
          ps.back() = static_cast<std::uint8_t>(0xF8 | stuffing);
          ps.resize(ps.size() + stuffing, 0xFF);
        }
        break;
      case 1:
        AppendPes(ps, static_cast<std::uint8_t>(OneIn(rng, 2) ? 0xC0 : 0xBD), lookAlike);
        break;
      case 2:
        Append(ps, {0, 0, 1, 0xBE, 0, 4, 0, 0, 1, 0xB5});  // padding that looks like video
        break;
      case 3:
        ps.resize(ps.size() + Below(rng, 3), 0x00);  // zero bytes before the next start code
        break;
      case 4:
        if (OneIn(rng, 4)) {
          // Garbage where a header must begin, dense in pack start codes good and bad.
          static constexpr std::uint8_t kGarbage[] = {0x00, 0x00, 0x01, 0xBA,
                                                      0x44, 0x21, 0x84, 0xE0};
          for (std::size_t n = 1 + Below(rng, 24); n > 0; --n)
            ps.push_back(kGarbage[Below(rng, std::size(kGarbage))]);
          break;
        }
        [[fallthrough]];
      default: {
        const std::size_t s = Below(rng, 2);
        const auto id = static_cast<std::uint8_t>(0xE0 + s);
        const Bytes payload = Chunk(video[s], at[s], 1 + Below(rng, 30));
        if (OneIn(rng, 6)) {
          Append(ps, Mpeg1Packet(id, payload, Below(rng, 4)));
        } else {
          AppendPes(ps, id, payload,
                    {.scrambled = OneIn(rng, 12), .crcOfPrevious = OneIn(rng, 30)});
        }
        break;
      }
    }
  }
  if (OneIn(rng, 3))
    Append(ps, {0, 0, 1, 0xB9});
  return ps;
}

Bytes RandomTransportStream(std::mt19937_64& rng, bool prefixed) {
  const Bytes video[2] = {VideoBytes(rng, 4 + Below(rng, 30)), VideoBytes(rng, Below(rng, 10))};
  const StreamKey pids[2] = {static_cast<StreamKey>(OneIn(rng, 2) ? 0x100 : 0x1011), 0x102};
  const std::pair<std::uint8_t, std::uint16_t> streams[] = {
      {0x02, pids[0]},
      {static_cast<std::uint8_t>(OneIn(rng, 2) ? 0x01 : 0x1B), pids[1]},  // MPEG-1 or H.264
      {0x03, 0x101}};
  std::size_t at[2] = {0, 0};
  TsBuilder ts;
  // One program, or two (the second on its own PMT PID), with descriptors in their PMTs, which
  // may span packets, come again, or fail their CRC.
  std::vector<TsProgram> programs(1 + Below(rng, 2));
  for (std::size_t p = 0; p < programs.size(); ++p) {
    TsProgram& program = programs[p];
    program.number = static_cast<std::uint16_t>(1 + p);
    program.pmtPid = static_cast<std::uint16_t>(0x1000 + 0x10 * p);
    for (std::size_t k = p; k < std::size(streams); k += programs.size())
      program.streams.push_back({streams[k].first, streams[k].second, Descriptors(rng)});
  }
  const auto tables = [&] {
    for (TsProgram& program : programs)
      program.crcWrong = OneIn(rng, 8);
    ts.Programs(programs, {.stuffing = OneIn(rng, 2) ? Below(rng, 183) : 0});
  };
  if (!OneIn(rng, 10))
    tables();
  while (at[0] < video[0].size() || at[1] < video[1].size()) {
    const std::size_t s = Below(rng, 2);
    switch (Below(rng, 11)) {
      case 10:
        if (OneIn(rng, 3))
          tables();
        break;
      case 0:
        ts.Packets(0x101, PesPacket(0xC0, VideoBytes(rng, 2)), true);
        break;
      case 1:
        ts.Packets(0x1FFF, VideoBytes(rng, 2), false);
        break;
      case 2:
        ts.LosePacket(pids[s]);
        break;
      case 3:
        // A PES packet's start alone: the rest comes with the next packets of the PID.
        ts.Packets(pids[s], Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0}, true,
                   {.stuffing = 170 + Below(rng, 8)});
        break;
      default: {
        const Bytes payload = Chunk(video[s], at[s], 1 + Below(rng, 300));
        const bool continued = OneIn(rng, 4);
        const TsOptions options{.stuffing = OneIn(rng, 3) ? Below(rng, 183) : 0,
                                .scrambled = OneIn(rng, 25),
                                .transportError = OneIn(rng, 40),
                                .discontinuity = OneIn(rng, 30)};
        if (continued) {
          ts.Packets(pids[s], payload, false, options);
        } else {
          ts.Packets(pids[s],
                     PesPacket(0xE0, payload,
                               {.scrambled = OneIn(rng, 25),
                                .crcOfPrevious = OneIn(rng, 40),
                                .unbounded = OneIn(rng, 3)}),
                     true, options);
        }
        break;
      }
    }
  }
  Bytes out;
  const std::size_t packet = prefixed ? 192 : 188;
  for (std::size_t i = 0; i < ts.bytes().size(); i += 188) {
    if (prefixed)
      Append(out, {0x01, static_cast<std::uint8_t>(Below(rng, 256)), 0x47, 0x47});
    out.insert(out.end(), ts.bytes().begin() + static_cast<std::ptrdiff_t>(i),
               ts.bytes().begin() + static_cast<std::ptrdiff_t>(i + 188));
  }
  if (OneIn(rng, 4) && out.size() >= packet) {
    // Begun inside a packet, as a recording started or a file cut there: the tail of one of
    // its packets first.
    const std::size_t from = Below(rng, out.size() / packet) * packet + 1 + Below(rng, packet - 1);
    const Bytes tail(out.begin() + static_cast<std::ptrdiff_t>(from),
                     out.begin() + static_cast<std::ptrdiff_t>(from / packet * packet + packet));
    out.insert(out.begin(), tail.begin(), tail.end());
  }
  return out;
}

// Where reading starts, as the format's judgement finds it: the first packet of a transport
// stream that begins inside one.
std::uint64_t FirstPacket(const Bytes& file, ContainerFormat format) {
  const TransportSync sync = FindTransportSync(file);
  const std::uint32_t packet = format == ContainerFormat::kTransportStream           ? 188
                               : format == ContainerFormat::kPrefixedTransportStream ? 192
                                                                                     : 0;
  return sync.packetBytes == packet ? sync.firstPacket : 0;
}

// Now and then a byte changed, bytes slipped in or the file cut short: the two must still agree.
void Damage(std::mt19937_64& rng, Bytes& file) {
  if (file.empty())
    return;
  if (OneIn(rng, 8))
    file[Below(rng, file.size())] ^= static_cast<std::uint8_t>(1u << Below(rng, 8));
  if (OneIn(rng, 8)) {
    const Bytes slip(1 + Below(rng, 400), OneIn(rng, 2) ? 0x47 : 0x00);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(Below(rng, file.size())), slip.begin(),
                slip.end());
  }
  if (OneIn(rng, 8))
    file.resize(Below(rng, file.size()));
}

class ContainerDifferentialTest : public ::testing::TestWithParam<int> {};

// A program or transport stream (188 or 192-byte packets), made and damaged from `rng`.
std::pair<ContainerFormat, Bytes> RandomDamagedContainer(std::mt19937_64& rng) {
  const auto format = static_cast<ContainerFormat>(1 + Below(rng, 3));
  Bytes file = format == ContainerFormat::kProgramStream
                   ? RandomProgramStream(rng)
                   : RandomTransportStream(rng, format == ContainerFormat::kPrefixedTransportStream);
  Damage(rng, file);
  return {format, std::move(file)};
}

TEST_P(ContainerDifferentialTest, EngineInPiecesGivesTheModelsEdits) {
  static constexpr std::size_t kPieces[] = {1, 2, 5, 187, 189, 4096};
  static constexpr std::int32_t kLevels[] = {kLevelHigh, kLevelHigh1440, kLevelMain, kLevelLow};
  std::mt19937_64 rng(9000 + static_cast<std::uint64_t>(GetParam()));
  std::uint64_t patched = 0;  // both finding nothing would agree too
  std::uint64_t containerCopies = 0;
  std::uint64_t programSyncLosses = 0;
  std::uint64_t begunInsideAPacket = 0;
  for (int i = 0; i < kCasesPerShard; ++i) {
    const std::uint64_t seed = rng();
    std::mt19937_64 caseRng(seed);
    std::pair<ContainerFormat, Bytes> made = RandomDamagedContainer(caseRng);
    const ContainerFormat format = made.first;
    const Bytes& file = made.second;
    MemoryPass pass;
    pass.profileCode = static_cast<std::int32_t>(1 + Below(caseRng, 5));
    pass.levelCode = kLevels[Below(caseRng, 4)];
    pass.firstPacket = FirstPacket(file, format);
    static constexpr std::uint8_t kH264Levels[] = {9, 11, 41, 62};
    pass.h264Level = kH264Levels[Below(caseRng, std::size(kH264Levels))];
    begunInsideAPacket += pass.firstPacket > 0 ? 1 : 0;
    const ContainerModelResult model =
        ModelContainerPatch(file, format, pass.profileCode, pass.levelCode, std::nullopt,
                            pass.firstPacket, static_cast<std::uint8_t>(pass.h264Level));
    patched += model.extensions;
    containerCopies += model.containerCopies;
    if (format == ContainerFormat::kProgramStream)
      programSyncLosses += model.syncLosses;
    for (const bool inPlace : {false, true}) {
      pass.inPlace = inPlace;
      pass.pieceBytes = kPieces[Below(caseRng, std::size(kPieces))];
      // In turns, with pieces a few packets long (a turn per byte would only test the clock).
      pass.workers = pass.pieceBytes >= 187 && OneIn(caseRng, 2)
                         ? 2 + static_cast<unsigned>(Below(caseRng, 3))
                         : 1;
      const std::string difference =
          CompareContainerRuns(RunContainerPassInMemory(file, format, pass), model);
      ASSERT_EQ(difference, "") << "seed " << seed << ", " << ContainerFormatName(format) << ", "
                                << (inPlace ? "in place" : "copy") << ", pieces of "
                                << pass.pieceBytes << ", " << pass.workers << " workers, "
                                << file.size() << " bytes";
    }
  }
  EXPECT_GT(patched, std::uint64_t{kCasesPerShard});
  EXPECT_GT(containerCopies, std::uint64_t{kCasesPerShard} / 4);
  EXPECT_GT(programSyncLosses, 0u);
  if (kEveryKindComesUp) {
    EXPECT_GT(begunInsideAPacket, 0u);
  }
}

// Every call a demultiplexer makes, a stream's adjoining payload runs joined into one, so that
// the record does not depend on where the pieces were cut.
class RecordingSink final : public DemuxSink {
 public:
  void Payload(StreamKey stream, std::span<std::uint8_t> bytes, std::uint64_t offset) override {
    if (!runs_.empty() && runs_.back().stream == stream &&
        runs_.back().offset + runs_.back().bytes.size() == offset) {
      runs_.back().bytes.insert(runs_.back().bytes.end(), bytes.begin(), bytes.end());
      return;
    }
    Flush();
    runs_.push_back({stream, offset, Bytes(bytes.begin(), bytes.end())});
  }
  void Shared(StreamKey stream, std::span<const std::uint8_t> bytes,
              std::uint64_t offset) override {
    Flush();
    out_ << "shared " << stream << " at " << offset << " " << bytes.size() << "\n";
  }
  void PacketStart(StreamKey stream, bool crcOfPrevious) override {
    Flush();
    out_ << "start " << stream << (crcOfPrevious ? " crc" : "") << "\n";
  }
  void Break(StreamKey stream) override {
    Flush();
    out_ << "break " << stream << "\n";
  }
  void Copies(const CopyGroup& group) override {
    Flush();
    out_ << "copies " << group.Name() << " at " << group.Offset()
         << (group.Intact() ? "" : " broken");
    for (const IndicationCopy& copy : group.Copies()) {
      out_ << " " << copy.stream << "@" << copy.offset << "="
           << int{ProfileAndLevelByte(copy.indication)};
    }
    // Where the rewrite's bytes lie, the CRC's too, must not depend on the cut either.
    const std::vector<std::optional<Indication>> values(group.Copies().size(),
                                                        Mpeg2Indication(0x14));
    out_ << " rewrite";
    for (const ByteEdit& edit : group.Rewrite(values).bytes) {
      out_ << " " << edit.offset << ":" << int{edit.old} << ">" << int{edit.value};
    }
    out_ << "\n";
  }
  void Check(const CoveringCheck& check) override {
    Flush();
    const auto [from, to] = check.Range();
    out_ << "check " << check.Name() << " at " << check.Offset() << " covers " << from << "-" << to
         << "\n";
  }
  std::string Text() {
    Flush();
    return out_.str();
  }

 private:
  struct Run {
    StreamKey stream;
    std::uint64_t offset;
    Bytes bytes;
  };
  void Flush() {
    for (const Run& run : runs_) {
      out_ << "payload " << run.stream << " at " << run.offset << ":";
      for (const std::uint8_t b : run.bytes)
        out_ << ' ' << int{b};
      out_ << "\n";
    }
    runs_.clear();
  }
  std::vector<Run> runs_;
  std::ostringstream out_;
};

std::string SummaryText(const ContainerSummary& s) {
  std::ostringstream out;
  const auto unsearched = [&](const char* name, const Unsearched& u) {
    out << name << ' ' << u.count << '@' << u.first << "; ";
  };
  for (const auto& [key, stream] : s.streams)
    out << "stream " << key << ": codec " << int(stream.coding.codec) << " selected "
        << stream.selected << " type " << int{stream.streamType} << " packets " << stream.packets
        << " scrambled " << stream.scrambled << " breaks " << stream.breaks << " elsewhere "
        << stream.elsewhere << "; ";
  out << "scrambled " << s.scrambledPackets << " continuity " << s.continuityBreaks << " errors "
      << s.transportErrors << " sync " << s.syncLosses << '@' << s.firstSyncLoss << " unsynced "
      << s.unsyncedBytes << " leading " << s.leadingBytes << " without table "
      << s.programsWithoutTable << "; ";
  unsearched("video scrambled", s.videoScrambled);
  unsearched("video breaks", s.videoBreaks);
  unsearched("video errors", s.videoErrors);
  unsearched("video before table", s.videoBeforeTable);
  unsearched("bad sections", s.badTableSections);
  if (s.cutShort) {
    out << "cut at " << s.cutShort->at << " missing " << s.cutShort->missingBytes << " video "
        << s.cutShort->videoBytes << " of " << s.cutShort->videoBytesInAll
        << (s.cutShort->inFragment ? " in a fragment" : "") << "; ";
    unsearched("video cut", s.cutShort->videoCut);
    unsearched("video under a lost check", s.cutShort->videoUnderLostCheck);
  }
  if (s.cutItem)
    out << "cut item at " << *s.cutItem << " missing " << s.cutItemMissing << " of "
        << s.cutItemLength << (s.cutVideo ? " video" : "") << "; ";
  out << "failure " << s.failure.value_or("none");
  return out.str();
}

// `seekable`: the demultiplexer may read the file at any offset, as a regular file's may.
std::string Demultiplex(Bytes file, ContainerFormat format, std::size_t piece,
                        std::optional<StreamKey> only, bool seekable = false) {
  const std::uint64_t firstPacket = FirstPacket(file, format);
  const std::unique_ptr<Demux> demux =
      MakeDemux(format, only, seekable ? PositionedReadOf(file) : PositionedRead{}, firstPacket);
  RecordingSink sink;
  for (std::size_t at = 0; at < file.size(); at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    if (!demux->Feed(std::span<std::uint8_t>(file.data() + at, n), at, sink))
      break;
  }
  demux->End();
  return sink.Text() + SummaryText(demux->summary());
}

// A packet or header that lies whole in a piece is read where it lies; one cut across pieces is
// read byte by byte. Byte-sized pieces take the byte-wise way for all of them: every call to the
// sink and every count of the summary must come out the same whatever the cut.
TEST_P(ContainerDifferentialTest, WholePacketsAndCutOnesGiveTheSameEventsAndCounts) {
  static constexpr std::size_t kPieces[] = {2, 5, 187, 188, 189, 192, 4096, 1 << 20};
  std::mt19937_64 rng(7000 + static_cast<std::uint64_t>(GetParam()));
  for (int i = 0; i < kCasesPerShard / 3; ++i) {
    const std::uint64_t seed = rng();
    std::mt19937_64 caseRng(seed);
    std::pair<ContainerFormat, Bytes> made = RandomDamagedContainer(caseRng);
    const ContainerFormat format = made.first;
    const Bytes& file = made.second;
    std::optional<StreamKey> only;
    if (OneIn(caseRng, 4))
      only = format == ContainerFormat::kProgramStream ? 0xE1 : 0x102;
    const std::string byteWise = Demultiplex(file, format, 1, only);
    const std::size_t piece = kPieces[Below(caseRng, std::size(kPieces))];
    ASSERT_EQ(Demultiplex(file, format, piece, only), byteWise)
        << "seed " << seed << ", " << ContainerFormatName(format) << ", pieces of " << piece
        << ", " << file.size() << " bytes";
  }
}

// An MXF file of two tracks (MPEG-2, maybe D-10's; MPEG-2 or H.264) in two essence containers, with
// sound full of look-alikes, fill and unknown items between, in every BER length form, its header
// metadata repeated now and then; maybe damaged.
Bytes RandomMxf(std::mt19937_64& rng) {
  static constexpr std::size_t kLengthBytes[] = {1, 2, 4, 8};
  MxfBuilder b(kLengthBytes[Below(rng, std::size(kLengthBytes))]);
  if (OneIn(rng, 4))
    b.RunIn(Below(rng, 300));
  MxfPicture pictures[2];
  if (OneIn(rng, 2)) {
    pictures[0] = {.descriptor = 0x28,
                   .profileAndLevel = std::nullopt,
                   .codingUl = {{0x02, 0x01}},
                   .trackNumber = 0x05010100};
  }
  pictures[1] = {.profileAndLevel = 0x48,
                 .codingUl = {{0x01, 0x11}},
                 .trackNumber = 0x15010601,
                 .bodySid = 2,
                 .linked = OneIn(rng, 2)};
  if (OneIn(rng, 3)) {
    // H.264 instead: its copies in an AVC sub-descriptor, before or after its descriptor.
    pictures[1].codingUl = {{0x31, 0x10}};
    pictures[1].avc = MxfAvcSubDescriptor{.first = OneIn(rng, 2)};
  }
  const auto someOf = [&] { return std::span<const MxfPicture>(pictures, Below(rng, 3)); };
  const Bytes video[2] = {VideoBytes(rng, 2 + Below(rng, 12)), VideoBytes(rng, Below(rng, 6))};
  const Bytes lookAlike = VideoBytes(rng, 3);
  std::size_t at[2] = {0, 0};
  b.Partition(0x02, static_cast<std::uint32_t>(Below(rng, 3)), someOf());
  while (at[0] < video[0].size() || at[1] < video[1].size()) {
    switch (Below(rng, 10)) {
      case 0:
        b.Partition(0x03, static_cast<std::uint32_t>(1 + Below(rng, 2)),
                    OneIn(rng, 3) ? someOf() : std::span<const MxfPicture>());
        break;
      case 1:
        b.Element(MxfElementKey(kMxfSoundTrack), lookAlike);
        break;
      case 2:
        b.Fill(Below(rng, 40));
        break;
      case 3:
        b.Element(MxfElementKey(0x17010100), lookAlike);  // a data item
        break;
      default: {
        const std::size_t s = Below(rng, 2);
        b.Element(MxfElementKey(pictures[s].trackNumber),
                  Chunk(video[s], at[s], 1 + Below(rng, 60)));
        break;
      }
    }
  }
  if (OneIn(rng, 2))
    b.Partition(0x04, 0, someOf());
  Bytes file = b.Finish();
  Damage(rng, file);
  return file;
}

// The MXF demultiplexer is not modelled byte by byte: it must hand on the same runs, copies
// and refusals whatever the cut (MxfDemuxTest checks what they are).
TEST_P(ContainerDifferentialTest, MxfInPiecesGivesTheSameRunsAndCopies) {
  static constexpr std::size_t kPieces[] = {2, 5, 16, 17, 25, 4096, 1 << 20};
  std::mt19937_64 rng(11000 + static_cast<std::uint64_t>(GetParam()));
  std::size_t withCopies = 0, refused = 0;
  for (int i = 0; i < kCasesPerShard / 3; ++i) {
    const std::uint64_t seed = rng();
    std::mt19937_64 caseRng(seed);
    const Bytes file = RandomMxf(caseRng);
    std::optional<StreamKey> only;
    if (OneIn(caseRng, 4))
      only = 0x201;
    const std::string byteWise = Demultiplex(file, ContainerFormat::kMxf, 1, only);
    withCopies += byteWise.find("copies ") != std::string::npos ? 1 : 0;
    refused += byteWise.find("failure none") == std::string::npos ? 1 : 0;
    const std::size_t piece = kPieces[Below(caseRng, std::size(kPieces))];
    ASSERT_EQ(Demultiplex(file, ContainerFormat::kMxf, piece, only), byteWise)
        << "seed " << seed << ", pieces of " << piece << ", " << file.size() << " bytes";
  }
  EXPECT_GT(withCopies, std::size_t{kCasesPerShard / 6});
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, std::size_t{kCasesPerShard / 6});  // most are read to their end
}

// A random MP4 or QuickTime file: an MPEG-2 track of random video in samples of any size, an
// audio track of look-alikes between, moov at either end or fragments, sizes of either form;
// maybe a chunk whose offset the table gets wrong (onto another track's samples, onto a box),
// maybe data references that put a track's samples in another file; maybe damaged.
Bytes RandomIso(std::mt19937_64& rng) {
  IsoPlan plan;
  const bool quickTime = OneIn(rng, 3);
  plan.brand = quickTime ? "qt  " : "isom";
  IsoTrackPlan video, audio;
  static constexpr const char* kQuickTimeCodes[] = {"xd5c", "m2v1", "mx5p"};
  video.entry = quickTime ? kQuickTimeCodes[Below(rng, std::size(kQuickTimeCodes))] : "mp4v";
  video.config = quickTime ? IsoBox("glbl", SequenceStart(0x85))
                           : IsoEsds(static_cast<std::uint8_t>(0x5F + Below(rng, 8)),
                                     SequenceStart(0x85));
  audio.id = 2;
  audio.video = false;
  audio.entry = "twos";
  const Bytes stream = VideoBytes(rng, 2 + Below(rng, 10));
  const Bytes lookAlike = VideoBytes(rng, 2);
  for (std::size_t at = 0; at < stream.size();) {
    std::vector<Bytes> chunk;
    for (std::size_t n = 1 + Below(rng, 3); n > 0 && at < stream.size(); --n) {
      chunk.push_back(Chunk(stream, at, 1 + Below(rng, 60)));
    }
    video.chunks.push_back(chunk);
    if (OneIn(rng, 2)) {
      audio.chunks.push_back({lookAlike});
    }
  }
  for (IsoTrackPlan* track : {&video, &audio}) {
    if (OneIn(rng, 8) && !track->chunks.empty()) {
      track->misplaced[Below(rng, track->chunks.size())] =
          static_cast<std::int64_t>(Below(rng, 121)) - 60;
    }
    if (OneIn(rng, 8)) {
      static constexpr const char* kTypes[] = {"url ", "urn ", "alis"};
      for (std::size_t n = 1 + Below(rng, 2); n > 0; --n) {
        track->references.emplace_back(kTypes[Below(rng, 3)],
                                       static_cast<std::uint32_t>(Below(rng, 2)));
      }
      track->referenceIndex = static_cast<std::uint16_t>(Below(rng, 4));
    }
  }
  plan.tracks = {video, audio};
  plan.moovFirst = !OneIn(rng, 3);
  plan.largeSizes = OneIn(rng, 3);
  plan.co64 = OneIn(rng, 3);
  plan.stz2 = OneIn(rng, 3);
  plan.fragments = OneIn(rng, 4);
  Bytes file = BuildIso(plan).bytes;
  Damage(rng, file);
  return file;
}

// A Matroska file: tracks of MPEG-2 video (maybe header-stripped) and PCM full of look-alikes,
// clusters of known or unknown size with or without a CRC-32 element, blocks simple or grouped,
// laced each way; now and then the PCM under the video's track number, or a second Tracks
// element (as one written over an EBML Void); maybe damaged.
Bytes RandomMatroska(std::mt19937_64& rng) {
  static constexpr MkvLacing kLacings[] = {MkvLacing::kNone, MkvLacing::kXiph, MkvLacing::kFixed,
                                           MkvLacing::kEbml};
  const auto crc = [&] { return OneIn(rng, 2) ? MkvCrc::kRight : MkvCrc::kNone; };
  const Bytes stripped = OneIn(rng, 3) ? Hex("00 00 01") : Bytes{};
  const std::size_t twice = Below(rng, 16);  // 0: a number defined twice; 1, 2: two Tracks
  const Bytes tracks = MkvMaster(
      kMkvTracks,
      {MkvTrackEntry({1, "V_MPEG2", SequenceStart(0x85),
                      stripped.empty() ? Bytes{} : MkvCompression(3, stripped)}),
       MkvTrackEntry({twice == 0 ? 1u : 2u, "A_PCM/INT/LIT", {}, {}}),
       MkvTrackEntry({3, "V_MPEG1", {}, {}})},
      crc());
  const Bytes secondTracks =
      MkvMaster(kMkvTracks, {MkvTrackEntry({1 + Below(rng, 3), "A_PCM/INT/LIT", {}, {}})}, crc());
  const Bytes video[2] = {VideoBytes(rng, 2 + Below(rng, 10)), VideoBytes(rng, Below(rng, 4))};
  const Bytes lookAlike = VideoBytes(rng, 2);
  std::size_t at[2] = {0, 0};
  Bytes clusters;
  const bool unknown = OneIn(rng, 3);
  while (at[0] < video[0].size() || at[1] < video[1].size()) {
    Bytes blocks;
    for (std::size_t n = 1 + Below(rng, 4); n != 0; --n) {
      const std::size_t s = Below(rng, 3);
      MkvLacing lacing = kLacings[Below(rng, 4)];
      const bool grouped = OneIn(rng, 2);
      Bytes a, b;
      if (s == 2) {
        a = lookAlike;
        b = lookAlike;
      } else if (lacing == MkvLacing::kFixed) {  // two halves of an even chunk
        a = Chunk(video[s], at[s], 2 * (1 + Below(rng, 20)));
        if (a.size() % 2 != 0) {
          lacing = MkvLacing::kNone;
        } else {
          b.assign(a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2), a.end());
          a.resize(a.size() / 2);
        }
      } else {
        a = Chunk(video[s], at[s], 1 + Below(rng, 40));
        b = Chunk(video[s], at[s], Below(rng, 40));
      }
      const std::uint64_t track = s == 0 ? 1 : s == 1 ? 3 : 2;
      Bytes block = lacing == MkvLacing::kNone
                        ? (grouped ? MkvBlockGroup(track, {Cat({a, b})})
                                   : MkvSimpleBlock(track, {Cat({a, b})}))
                        : (grouped ? MkvBlockGroup(track, {a, b}, lacing)
                                   : MkvSimpleBlock(track, {a, b}, lacing));
      blocks.insert(blocks.end(), block.begin(), block.end());
    }
    const Bytes cluster = unknown ? MkvUnknownSize(kMkvCluster, blocks)
                                  : MkvMaster(kMkvCluster, {blocks}, crc());
    clusters.insert(clusters.end(), cluster.begin(), cluster.end());
  }
  const Bytes cues = MkvMaster(kMkvCues, {lookAlike});
  const Bytes segment = twice == 1   ? Cat({tracks, secondTracks, clusters, cues})
                        : twice == 2 ? Cat({tracks, clusters, secondTracks, cues})
                                     : Cat({tracks, clusters, cues});
  Bytes file = Cat({MkvHeader(), unknown ? MkvUnknownSize(kMkvSegment, segment)
                                         : MkvMaster(kMkvSegment, {segment})});
  Damage(rng, file);
  return file;
}

// As MXF's: the same runs, copies and refusals whatever the cut, from a file and from a pipe.
TEST_P(ContainerDifferentialTest, IsoMediaInPiecesGivesTheSameRunsAndCopies) {
  static constexpr std::size_t kPieces[] = {2, 5, 8, 16, 17, 4096, 1 << 20};
  std::mt19937_64 rng(12000 + static_cast<std::uint64_t>(GetParam()));
  std::size_t withCopies = 0, refused = 0, shared = 0, elsewhere = 0, cut = 0;
  for (int i = 0; i < kCasesPerShard / 3; ++i) {
    const std::uint64_t seed = rng();
    std::mt19937_64 caseRng(seed);
    const Bytes file = RandomIso(caseRng);
    std::optional<StreamKey> only;
    if (OneIn(caseRng, 4))
      only = static_cast<StreamKey>(1 + Below(caseRng, 2));
    const bool seekable = !OneIn(caseRng, 4);
    const std::string byteWise = Demultiplex(file, ContainerFormat::kMp4, 1, only, seekable);
    withCopies += byteWise.find("copies ") != std::string::npos ? 1 : 0;
    refused += byteWise.find("failure none") == std::string::npos ? 1 : 0;
    shared += byteWise.find("shares bytes with one of track") != std::string::npos ? 1 : 0;
    elsewhere += byteWise.find("elsewhere 1") != std::string::npos ||
                         byteWise.find("are in another file") != std::string::npos
                     ? 1
                     : 0;
    cut += byteWise.find("cut at ") != std::string::npos ? 1 : 0;
    const std::size_t piece = kPieces[Below(caseRng, std::size(kPieces))];
    ASSERT_EQ(Demultiplex(file, ContainerFormat::kMp4, piece, only, seekable), byteWise)
        << "seed " << seed << ", pieces of " << piece << ", " << file.size() << " bytes";
  }
  // Half or so have copies: not those of another objectTypeIndication, of the audio track
  // alone, damaged before them or refused from a pipe.
  EXPECT_GT(withCopies, std::size_t{kCasesPerShard / 12});
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, std::size_t{kCasesPerShard / 6});
  // Video over another track's samples, tracks in another file, files cut short: each met.
  if (kEveryKindComesUp) {
    EXPECT_GT(shared, 0u);
    EXPECT_GT(elsewhere, 0u);
    EXPECT_GT(cut, 0u);
  }
}

// Nor is the Matroska demultiplexer (MatroskaDemuxTest checks what it hands on).
TEST_P(ContainerDifferentialTest, MatroskaInPiecesGivesTheSameRunsAndCopies) {
  static constexpr std::size_t kPieces[] = {2, 3, 5, 16, 17, 4096, 1 << 20};
  std::mt19937_64 rng(12000 + static_cast<std::uint64_t>(GetParam()));
  std::size_t covered = 0, refused = 0, twice = 0, cut = 0;
  for (int i = 0; i < kCasesPerShard / 3; ++i) {
    const std::uint64_t seed = rng();
    std::mt19937_64 caseRng(seed);
    const Bytes file = RandomMatroska(caseRng);
    std::optional<StreamKey> only;
    if (OneIn(caseRng, 4))
      only = 3;
    // Read as a regular file is, a file cut short is read as far as it goes; from a pipe, a
    // block cut refuses it.
    const bool seekable = !OneIn(caseRng, 4);
    const std::string byteWise = Demultiplex(file, ContainerFormat::kMatroska, 1, only, seekable);
    covered += byteWise.find(" covers ") != std::string::npos ? 1 : 0;
    refused += byteWise.find("failure none") == std::string::npos ? 1 : 0;
    twice += byteWise.find("defined twice") != std::string::npos ||
                     byteWise.find("a second Tracks") != std::string::npos
                 ? 1
                 : 0;
    cut += byteWise.find("cut at ") != std::string::npos ? 1 : 0;
    const std::size_t piece = kPieces[Below(caseRng, std::size(kPieces))];
    ASSERT_EQ(Demultiplex(file, ContainerFormat::kMatroska, piece, only, seekable), byteWise)
        << "seed " << seed << ", pieces of " << piece << ", " << file.size() << " bytes";
  }
  EXPECT_GT(covered, std::size_t{kCasesPerShard / 6});
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, std::size_t{kCasesPerShard / 6});
  if (kEveryKindComesUp) {
    EXPECT_GT(twice, 0u);
    EXPECT_GT(cut, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ContainerDifferentialTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace stavrin::testing
