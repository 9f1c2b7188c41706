#include "ContainerModel.h"

#include <algorithm>
#include <array>
#include <map>

#include "H264Model.h"
#include "ReferenceModel.h"
#include "container/ProgramStreamMap.h"
#include "container/PsiTables.h"
#include "format/h264/ConfigRecord.h"

namespace stavrin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What one video stream received, in order: bytes, the starts of PES packets, and breaks.
struct StreamLog {
  struct Event {
    enum Kind { kStart, kBreak } kind;
    std::size_t at;  // bytes of the stream received before it
    bool crc;        // kStart: the header carries a CRC of the packet before
  };
  Codec codec = Codec::kMpeg2Video;  // as the program table names the stream
  Bytes bytes;
  std::vector<std::uint64_t> offsets;  // file offset of each byte
  std::vector<Event> events;

  void Add(std::span<const std::uint8_t> file, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      bytes.push_back(file[i]);
      offsets.push_back(i);
    }
  }
  void Start(bool crc) { events.push_back({Event::kStart, bytes.size(), crc}); }
  void Break() { events.push_back({Event::kBreak, bytes.size(), false}); }
};

using Logs = std::map<StreamKey, StreamLog>;

// Losses of sync: how many, where the first was, and the bytes passed over.
struct SyncLog {
  std::uint64_t losses = 0;
  std::uint64_t first = 0;
  std::uint64_t bytes = 0;
};

// The rewrites of the copies of the indication in the tables: each byte that changes.
struct TableLog {
  std::int32_t profileCode = 0;
  std::int32_t levelCode = 0;
  std::uint8_t h264Level = 0;  // 0: H.264 copies are left alone
  std::optional<StreamKey> only;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
  std::uint64_t copies = 0;
};

// The CRC_32 of the tables, a bit at a time.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) ^ ((b >> bit) & 1u)) != 0;
      crc = (crc << 1) ^ (top ? 0x04C11DB7u : 0);
    }
  }
  return crc;
}

// A table whose bytes lie at `offsets`: the copies in the descriptors of each stream [from, to)
// of the loop that `wanted` accepts are made to say the codes, and the CRC computed anew; a
// table whose CRC was wrong is left alone.
// A loop of a stream's descriptors: [from, to), and whether the stream is H.264 (whose copy is
// the AVC_video_descriptor) or MPEG video (the video_stream_descriptor).
struct Loop {
  std::size_t from, to;
  bool h264 = false;
};

void RewriteTable(const Bytes& table, const std::vector<std::uint64_t>& offsets,
                  const std::vector<Loop>& loops, TableLog& log) {
  if (Crc32(table) != 0)
    return;
  Bytes after = table;
  for (const auto& [from, to, h264] : loops) {
    for (std::size_t d = from; d + 2 <= to && d + 2 + table[d + 1] <= to; d += 2 + table[d + 1]) {
      if (h264) {
        // The codec's own rule for the three bytes and the flags after them.
        if (table[d] != 0x28 || table[d + 1] < 4 || log.h264Level == 0)
          continue;
        RecordCopy copy;
        copy.size = 4;
        std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(d + 2), 4, copy.bytes.begin());
        copy.indication = H264Indication(table[d + 2], table[d + 3], table[d + 4]);
        std::vector<ByteEdit> edits;
        RewriteAvcCopy(copy, 0, H264Relabelled(copy.indication, log.h264Level), edits);
        for (const ByteEdit& e : edits)
          after[d + 2 + static_cast<std::size_t>(e.offset)] = e.value;
        if (!edits.empty() || copy.indication == H264Relabelled(copy.indication, log.h264Level))
          ++log.copies;
        continue;
      }
      if (table[d] == 0x02 && table[d + 1] >= 3 && (table[d + 2] & 0x04) == 0) {
        after[d + 3] = static_cast<std::uint8_t>(log.profileCode << 4 | log.levelCode);
        ++log.copies;
      }
    }
  }
  const std::size_t crcAt = after.size() - 4;
  const std::uint32_t crc = Crc32(std::span<const std::uint8_t>(after).first(crcAt));
  for (std::size_t k = 0; k < 4; ++k)
    after[crcAt + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != table[i])
      log.bytes.push_back({offsets[i], after[i]});
  }
}

// The descriptor loops of a PMT section's MPEG video streams, as far as they lie inside it.
void RewritePmt(const Bytes& s, const std::vector<std::uint64_t>& offsets, TableLog& log) {
  if (s.size() < 16 || s[0] != 0x02)
    return;
  std::vector<Loop> loops;
  const std::size_t end = s.size() - 4;
  std::size_t i = 12 + ((s[10] & 0x0Fu) << 8 | s[11]);
  while (i + 5 <= end) {
    const auto pid = static_cast<StreamKey>((s[i + 1] & 0x1F) << 8 | s[i + 2]);
    const std::size_t next = std::min(end, i + 5 + ((s[i + 3] & 0x0Fu) << 8 | s[i + 4]));
    if ((s[i] == 0x01 || s[i] == 0x02 || s[i] == 0x1B) && (!log.only || *log.only == pid))
      loops.push_back({i + 5, next, s[i] == 0x1B});
    i = next;
  }
  RewriteTable(s, offsets, loops, log);
}

// A program stream's video codecs: the one each stream was read as from its first packet on,
// else the one the last intact map named, else MPEG video.
struct ProgramStreamCodecs {
  std::array<std::optional<Codec>, 16> read{};
  std::array<std::optional<Codec>, 16> mapped{};
  Codec Of(std::uint8_t id) const {
    return read[id & 0xF].value_or(mapped[id & 0xF].value_or(Codec::kMpeg2Video));
  }
};

// The descriptor loops of a program stream map's video streams, after its stream_types (when
// its CRC checks) have named their codecs.
void RewriteProgramStreamMap(const Bytes& m, const std::vector<std::uint64_t>& offsets,
                             TableLog& log, ProgramStreamCodecs& codecs) {
  if (m.size() < 16)
    return;
  std::vector<Loop> loops;
  const std::size_t end = m.size() - 4;
  const std::size_t esMap = 10 + (std::size_t{m[8]} << 8 | m[9]);
  if (esMap + 2 > end)
    return;
  const std::size_t esEnd = std::min(end, esMap + 2 + (std::size_t{m[esMap]} << 8 | m[esMap + 1]));
  if (Crc32(m) == 0) {
    codecs.mapped = {};
    for (std::size_t i = esMap + 2; i + 4 <= esEnd;
         i = std::min(esEnd, i + 4 + (std::size_t{m[i + 2]} << 8 | m[i + 3]))) {
      if ((m[i + 1] & 0xF0) == 0xE0)
        codecs.mapped[m[i + 1] & 0xF] = CodecOfMappedVideo(m[i]);
    }
  }
  std::size_t i = esMap + 2;
  while (i + 4 <= esEnd) {
    const std::size_t next = std::min(esEnd, i + 4 + (std::size_t{m[i + 2]} << 8 | m[i + 3]));
    const Codec codec = codecs.Of(m[i + 1]);
    if ((m[i + 1] & 0xF0) == 0xE0 && HasScanner(codec) && (!log.only || *log.only == m[i + 1]))
      loops.push_back({i + 4, next, codec == Codec::kH264});
    i = next;
  }
  RewriteTable(m, offsets, loops, log);
}

// A PES header read front to back: its length, or why it is none.
enum class Header { kShort, kInvalid, kComplete };
struct PesFields {
  std::size_t bytes = 0;
  std::size_t length = 0;  // PES_packet_length
  bool scrambled = false;
  bool crc = false;
};

Header ReadPesHeader(std::span<const std::uint8_t> b, PesFields& pes) {
  if (b.size() < 6)
    return Header::kShort;
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] < 0xBC)
    return Header::kInvalid;
  pes = {};
  pes.length = static_cast<std::size_t>(b[4] << 8 | b[5]);
  const std::uint8_t id = b[3];
  const bool bare = id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 ||
                    id == 0xF2 || id == 0xF8 || id == 0xFF;
  if (bare) {
    pes.bytes = 6;
  } else if (b.size() < 7) {
    return Header::kShort;
  } else if ((b[6] & 0xC0) == 0x80) {  // MPEG-2
    if (b.size() < 9)
      return Header::kShort;
    pes.scrambled = (b[6] & 0x30) != 0;
    pes.crc = (b[7] & 0x02) != 0;
    pes.bytes = 9 + std::size_t{b[8]};
  } else {  // MPEG-1: up to 16 stuffing bytes, a buffer size, then the time stamps
    std::size_t i = 6;
    for (int stuffing = 0; i < b.size() && b[i] == 0xFF; ++i) {
      if (++stuffing > 16)
        return Header::kInvalid;
    }
    if (i < b.size() && (b[i] & 0xC0) == 0x40)
      i += 2;
    if (i >= b.size())
      return Header::kShort;
    if ((b[i] & 0xF0) == 0x20)
      i += 5;
    else if ((b[i] & 0xF0) == 0x30)
      i += 10;
    else if (b[i] == 0x0F)
      i += 1;
    else
      return Header::kInvalid;
    pes.bytes = i;
  }
  if (pes.length != 0 && pes.bytes > 6 + pes.length)
    return Header::kInvalid;
  return Header::kComplete;
}

// Sync lost at `at`, where a header does not parse: every stream breaks, and reading goes on at
// the next pack start code with an MPEG-1 or MPEG-2 pack header byte after it, looked for from
// the byte after `at`. Where it goes on; the end of the file when it never does.
std::size_t Resync(std::span<const std::uint8_t> f, std::size_t at, Logs& logs, SyncLog& sync) {
  for (auto& [key, log] : logs)
    log.Break();
  if (sync.losses++ == 0)
    sync.first = at;
  const auto isPack = [&](std::size_t q) {
    return f[q] == 0 && f[q + 1] == 0 && f[q + 2] == 1 && f[q + 3] == 0xBA &&
           (f[q + 4] >> 4 == 0x2 || f[q + 4] >> 6 == 0x1);
  };
  std::size_t q = at + 1;
  while (q + 4 < f.size() && !isPack(q))
    ++q;
  if (q + 4 >= f.size())
    q = f.size();
  sync.bytes += q - at;
  return q;
}

void WalkProgramStream(std::span<const std::uint8_t> f, std::optional<StreamKey> only, Logs& logs,
                       SyncLog& sync, TableLog& tables) {
  const std::size_t n = f.size();
  ProgramStreamCodecs codecs;
  std::size_t pos = 0;
  while (pos < n) {
    std::size_t z = pos;
    while (z < n && f[z] == 0)
      ++z;
    if (z == n)
      return;
    if (z - pos < 2 || f[z] != 1) {
      pos = Resync(f, z - pos < 2 ? pos : z - 2, logs, sync);
      continue;
    }
    const std::size_t start = z - 2;
    if (z + 1 >= n)
      return;
    const std::uint8_t id = f[z + 1];
    if (id < 0xB9) {
      pos = Resync(f, start, logs, sync);
      continue;
    }
    if (id == 0xB9) {
      pos = start + 4;
      continue;
    }
    if (id == 0xBA) {
      if (start + 4 >= n)
        return;
      std::size_t size = 0;
      if (f[start + 4] >> 4 == 0x2) {
        size = 12;
      } else if (f[start + 4] >> 6 == 0x1) {
        if (start + 14 > n)
          return;
        size = 14 + (f[start + 13] & 7);
      } else {
        pos = Resync(f, start, logs, sync);
        continue;
      }
      pos = start + size;
      continue;
    }
    if (start + 6 > n)
      return;
    const std::size_t end = start + 6 + static_cast<std::size_t>(f[start + 4] << 8 | f[start + 5]);
    if (id == 0xBC && end <= n) {
      // A program stream map, whole: its CRC covers it from its start code on.
      const Bytes map(f.begin() + static_cast<std::ptrdiff_t>(start),
                      f.begin() + static_cast<std::ptrdiff_t>(end));
      std::vector<std::uint64_t> offsets(map.size());
      for (std::size_t k = 0; k < map.size(); ++k)
        offsets[k] = start + k;
      RewriteProgramStreamMap(map, offsets, tables, codecs);
    }
    // A video stream's codec is fixed by its first packet: one of a coding not read at its
    // first six bytes, one read once its header is.
    if ((id & 0xF0) != 0xE0 || !HasScanner(codecs.Of(id))) {
      if ((id & 0xF0) == 0xE0)
        codecs.read[id & 0xF] = codecs.Of(id);
      pos = end;  // system header, audio, private, padding, other codings: never looked into
      continue;
    }
    PesFields pes;
    const Header read = ReadPesHeader(f.subspan(start), pes);
    if (read == Header::kShort)
      return;
    // A program stream's packets are all bounded.
    if (read == Header::kInvalid || pes.bytes > end - start) {
      pos = Resync(f, start, logs, sync);
      continue;
    }
    if (start + pes.bytes > n)
      return;
    codecs.read[id & 0xF] = codecs.Of(id);
    if (!only || *only == id) {
      StreamLog& log = logs[id];
      log.codec = codecs.Of(id);
      if (pes.scrambled) {
        log.Break();
      } else {
        log.Start(pes.crc);
        log.Add(f, start + pes.bytes, std::min(end, n));
      }
    }
    pos = end;
  }
}

// The sections of one table PID gathered a byte at a time, each byte with its file offset.
struct Sections {
  Bytes bytes;
  std::vector<std::uint64_t> offsets;
  void Reset() {
    bytes.clear();
    offsets.clear();
  }
};

// One PID of a transport stream, as the model follows it.
struct Pid {
  int lastCounter = -1;
  bool tables = false;
  bool video = false;
  Codec codec = Codec::kMpeg2Video;
  Sections sections;
  enum class Pes { kWait, kHeader, kPayload, kSkip } pes = Pes::kWait;
  Bytes header;  // kHeader: the bytes so far, with their offsets
  std::vector<std::size_t> headerOffsets;
  bool bounded = false;
  std::size_t remaining = 0;
};

void BreakPid(StreamKey key, Pid& pid, Logs& logs) {
  if (pid.tables)
    pid.sections.Reset();
  if (pid.video) {
    pid.pes = Pid::Pes::kWait;
    logs[key].Break();
  }
}

// The payload of a video PID's packet: file bytes [from, to).
void VideoPayload(StreamKey key, Pid& pid, std::span<const std::uint8_t> f, std::size_t from,
                  std::size_t to, Logs& logs) {
  for (std::size_t i = from; i < to; ++i) {
    if (pid.pes == Pid::Pes::kHeader) {
      pid.header.push_back(f[i]);
      pid.headerOffsets.push_back(i);
      PesFields pes;
      const Header read = ReadPesHeader(pid.header, pes);
      if (read == Header::kInvalid) {
        pid.pes = Pid::Pes::kSkip;
        logs[key].Break();
      } else if (read == Header::kComplete && pid.header.size() >= pes.bytes) {
        if (pes.scrambled) {
          pid.pes = Pid::Pes::kSkip;
          logs[key].Break();
        } else {
          logs[key].Start(pes.crc);
          pid.pes = Pid::Pes::kPayload;
          pid.bounded = pes.length != 0;
          pid.remaining = pid.bounded ? 6 + pes.length - pes.bytes : 0;
          if (pid.bounded && pid.remaining == 0)
            pid.pes = Pid::Pes::kSkip;
        }
      }
    } else if (pid.pes == Pid::Pes::kPayload) {
      logs[key].Add(f, i, i + 1);
      if (pid.bounded && --pid.remaining == 0)
        pid.pes = Pid::Pes::kSkip;
    }
  }
}

bool WalkTransportStream(std::span<const std::uint8_t> f, std::size_t packet, std::size_t prefix,
                         std::size_t firstPacket, std::optional<StreamKey> only, Logs& logs,
                         SyncLog& sync, TableLog& tables) {
  std::map<StreamKey, Pid> pids;
  pids[0].tables = true;
  for (std::size_t pos = firstPacket; pos < f.size(); pos += packet) {
    const std::size_t have = std::min(packet, f.size() - pos);
    if (have < prefix + 4)
      break;
    const std::uint8_t* h = f.data() + pos + prefix;
    if (h[0] != 0x47) {
      // Sync lost: every stream breaks; reading goes on after the next run of packets.
      for (auto& [key, pid] : pids) {
        BreakPid(key, pid, logs);
        pid.lastCounter = -1;
      }
      std::size_t q = pos + 1;
      const std::size_t run = kSyncRunPackets;
      const auto isRun = [&](std::size_t at) {
        for (std::size_t k = 0; k < run; ++k) {
          if (f[at + prefix + k * packet] != 0x47)
            return false;
        }
        return true;
      };
      while (q + prefix + (run - 1) * packet < f.size() && !isRun(q))
        ++q;
      if (sync.losses++ == 0)
        sync.first = pos;
      if (q + prefix + (run - 1) * packet >= f.size()) {
        sync.bytes += f.size() - pos;
        return true;  // never found: the rest is passed over
      }
      sync.bytes += std::min(q + run * packet, f.size()) - pos;  // the run too
      pos = q + run * packet - packet;  // the loop steps on to the packet after the run
      continue;
    }
    const unsigned control = (h[3] >> 4) & 3u;
    std::size_t headerEnd = prefix + 4;
    if ((control & 2) != 0) {
      if (have < prefix + 5)
        break;
      headerEnd = std::min(packet, prefix + 5 + h[4]);
    }
    if (have < headerEnd)
      break;
    const auto key = static_cast<StreamKey>((h[1] & 0x1F) << 8 | h[2]);
    const bool unitStart = (h[1] & 0x40) != 0;
    const bool discontinuity = (control & 2) != 0 && h[4] > 0 && (h[5] & 0x80) != 0;
    const auto found = pids.find(key);
    if (key == 0x1FFF || found == pids.end())
      continue;
    Pid& pid = found->second;
    if ((h[1] & 0x80) != 0) {  // transport error
      BreakPid(key, pid, logs);
      pid.lastCounter = -1;
      continue;
    }
    if ((control & 1) == 0)
      continue;
    const int counter = h[3] & 0x0F;
    if (!discontinuity && pid.lastCounter == counter)
      continue;  // a repeated packet
    if (!discontinuity && pid.lastCounter >= 0 && counter != ((pid.lastCounter + 1) & 0x0F))
      BreakPid(key, pid, logs);
    else if (discontinuity && pid.video)
      logs[key].Break();  // the detector only: the PES packet goes on
    pid.lastCounter = counter;
    if ((h[3] & 0xC0) != 0) {  // scrambled
      BreakPid(key, pid, logs);
      continue;
    }
    const std::size_t from = pos + headerEnd;
    const std::size_t to = pos + have;
    if (pid.tables) {
      if (have < packet)
        break;  // a table's last packet, cut short, is never read
      const auto whole = [&](const Bytes& section, const std::vector<std::uint64_t>& offsets) {
        if (Crc32(section) == 0) {
          for (const PatEntry& program : ParsePat(section)) {
            Pid& pmt = pids[program.pmtPid];
            pmt.tables = !pmt.video;
          }
          for (const PmtEntry& entry : ParsePmt(section)) {
            Pid& stream = pids[entry.pid];
            if (HasScanner(CodecOfStreamType(entry.streamType)) && (!only || *only == entry.pid) &&
                !stream.tables) {
              stream.video = true;
              stream.codec = CodecOfStreamType(entry.streamType);
            }
          }
        }
        if (key != 0)
          RewritePmt(section, offsets, tables);
      };
      // Takes bytes [a, b) into the section begun: true when it is whole, or dropped as too
      // short to be one.
      Sections& open = pid.sections;
      const auto gather = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
          open.bytes.push_back(f[i]);
          open.offsets.push_back(i);
          if (open.bytes.size() >= 3 &&
              open.bytes.size() == 3 + ((open.bytes[1] & 0x0Fu) << 8 | open.bytes[2])) {
            if (open.bytes.size() >= 7)
              whole(open.bytes, open.offsets);
            open.Reset();
            return i + 1;
          }
        }
        return b;
      };
      if (!unitStart) {
        if (!open.bytes.empty())
          gather(from, to);
      } else if (from < to) {
        const std::size_t pointer = f[from];
        if (from + 1 + pointer > to) {
          open.Reset();
        } else {
          if (!open.bytes.empty())
            gather(from + 1, from + 1 + pointer);
          open.Reset();
          std::size_t at = from + 1 + pointer;
          while (at < to && f[at] != 0xFF) {
            at = gather(at, to);
            if (!open.bytes.empty())
              break;
          }
        }
      }
    } else if (pid.video) {
      if (unitStart) {
        if (pid.pes == Pid::Pes::kPayload && pid.bounded && pid.remaining > 0)
          logs[key].Break();  // the packet before ended short
        pid.pes = Pid::Pes::kHeader;
        pid.header.clear();
        pid.headerOffsets.clear();
      }
      logs[key].codec = pid.codec;
      VideoPayload(key, pid, f, from, to, logs);
    }
  }
  return true;
}

struct Edit {
  std::uint64_t profileAt, levelAt;
  std::uint8_t profile, level;
  bool hasLevel = true;  // false: the stream ended after the first byte
};

// Scans one stream's log with the byte-wise model, a segment between breaks at a time (a pack
// start code inside video is no refusal here: the scan goes on after it). False when a packet's
// CRC covers a byte the patch changes in the packet before it.
bool ScanStream(const StreamLog& log, std::span<const std::uint8_t> file, std::int32_t profileCode,
                std::int32_t levelCode, std::uint8_t h264Level, std::vector<Edit>& edits) {
  const bool h264 = log.codec == Codec::kH264;
  // No level given for it (the passes modelled give HEVC none): refused.
  if (((h264 && h264Level == 0) || log.codec == Codec::kHevc) &&
      (!log.bytes.empty() || !log.events.empty()))
    return false;
  std::vector<std::size_t> cuts = {0};
  for (const StreamLog::Event& e : log.events) {
    if (e.kind == StreamLog::Event::kBreak)
      cuts.push_back(e.at);
  }
  cuts.push_back(log.bytes.size());
  // Stream indices of the bytes that change: profile bytes (also those whose level never came)
  // and level bytes.
  std::vector<std::size_t> profiles;
  std::vector<std::size_t> levels;
  const auto changes = [&](std::size_t at, std::uint8_t value) {
    return file[log.offsets[at]] != value;
  };
  bool brokenAtEnd = false;
  for (const StreamLog::Event& e : log.events) {
    brokenAtEnd = brokenAtEnd || (e.kind == StreamLog::Event::kBreak && e.at == log.bytes.size());
  }
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    std::size_t at = cuts[c];
    while (at < cuts[c + 1]) {
      const std::span<const std::uint8_t> rest(log.bytes.data() + at, cuts[c + 1] - at);
      ScanModelResult scan;
      if (h264) {
        // The H.264 model stops at a refusal (a pack start code's value, nothing in a
        // container): the scan goes on after it, as the MPEG-2 model's does.
        scan.actions =
            ModelH264Scan(rest, {Codec::kH264, Framing::kStartCodes, 0}, h264Level, false);
        scan.consumed = rest.size();
        for (const ModelAction& a : scan.actions) {
          if (a.kind == ScanAction::kUnrelabelled)
            return false;
          if (a.kind == ScanAction::kRefuse)
            scan.consumed = static_cast<std::size_t>(a.offset) + 1;
        }
        std::erase_if(scan.actions, [](const ModelAction& a) {
          return a.kind != ScanAction::kFirstEdit && a.kind != ScanAction::kLastEdit &&
                 a.kind != ScanAction::kDropEdit;
        });
      } else {
        scan = ModelScan(rest, profileCode, levelCode);
      }
      for (std::size_t i = 0; i < scan.actions.size(); ++i) {
        const ModelAction& a = scan.actions[i];
        if (a.kind != ScanAction::kFirstEdit)
          continue;
        const std::size_t p = at + a.offset;
        if (i + 1 < scan.actions.size() && scan.actions[i + 1].kind == ScanAction::kLastEdit) {
          const ModelAction& l = scan.actions[i + 1];
          if (changes(p, a.value))
            profiles.push_back(p);
          if (changes(at + l.offset, l.value))
            levels.push_back(at + l.offset);
          edits.push_back({log.offsets[p], log.offsets[at + l.offset], a.value, l.value});
        } else if (p + 1 == log.bytes.size() && !brokenAtEnd) {
          // The stream ends after the first byte: replaced alone, as in an elementary stream.
          if (changes(p, a.value))
            profiles.push_back(p);
          edits.push_back({log.offsets[p], 0, a.value, 0, false});
        }
      }
      at += scan.consumed;
    }
  }
  // A CRC of the packet before: wrong after the patch when a byte of that packet changes.
  // Pairs cut by a break are no edits: their first bytes never change.
  std::size_t lastStart = 0;
  for (const StreamLog::Event& e : log.events) {
    if (e.kind == StreamLog::Event::kBreak)
      continue;
    if (e.crc) {
      const auto inPacket = [&](std::size_t x) { return x >= lastStart && x < e.at; };
      if (std::any_of(profiles.begin(), profiles.end(), inPacket) ||
          std::any_of(levels.begin(), levels.end(), inPacket))
        return false;
    }
    lastStart = e.at;
  }
  return true;
}

}  // namespace

ContainerModelResult ModelContainerPatch(std::span<const std::uint8_t> file, ContainerFormat format,
                                         std::int32_t profileCode, std::int32_t levelCode,
                                         std::optional<StreamKey> only, std::uint64_t firstPacket,
                                         std::uint8_t h264Level) {
  ContainerModelResult result;
  Logs logs;
  bool parsed = false;
  SyncLog sync;
  TableLog tables{profileCode, levelCode, h264Level, only, {}, 0};
  switch (format) {
    case ContainerFormat::kProgramStream:
      WalkProgramStream(file, only, logs, sync, tables);
      parsed = true;
      break;
    case ContainerFormat::kTransportStream:
      parsed = WalkTransportStream(file, 188, 0, static_cast<std::size_t>(firstPacket), only, logs,
                                   sync, tables);
      break;
    case ContainerFormat::kPrefixedTransportStream:
      parsed = WalkTransportStream(file, 192, 4, static_cast<std::size_t>(firstPacket), only, logs,
                                   sync, tables);
      break;
    case ContainerFormat::kElementary:
    case ContainerFormat::kMxf:  // not modelled: its demultiplexer is checked on its own
    case ContainerFormat::kMp4:  // as MXF
    case ContainerFormat::kQuickTime:
    case ContainerFormat::kMatroska:
      break;
  }
  std::vector<Edit> edits;
  for (const auto& [key, log] : logs) {
    if (!ScanStream(log, file, profileCode, levelCode, h264Level, edits))
      parsed = false;
  }
  result.syncLosses = sync.losses;
  result.firstSyncLoss = sync.first;
  result.unsyncedBytes = sync.bytes;
  result.leadingBytes = IsTransportStream(format) ? firstPacket : 0;
  result.refused = !parsed;
  if (result.refused)
    return result;
  result.output.assign(file.begin(), file.end());
  for (const Edit& e : edits) {
    result.output[e.profileAt] = e.profile;
    if (e.hasLevel)
      result.output[e.levelAt] = e.level;
  }
  result.extensions = edits.size();
  for (const auto& [offset, value] : tables.bytes)
    result.output[offset] = value;
  result.containerCopies = tables.copies;
  return result;
}

}  // namespace stavrin::testing
