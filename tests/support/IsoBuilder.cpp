/*
 * Assembles ISO base media files from an IsoPlan in memory. BuildIso writes ftyp, then takes one
 * of two layouts. In the first, it lays every chunk into a single mdat and writes moov with sample
 * tables whose chunk offsets are computed to point into it. In the second, it writes a moov with
 * no sample tables plus an mvex, followed by one moof/mdat pair per chunk index. Trak, SampleEntry
 * and Moov nest their boxes through IsoBox and Full, which add size and type (and version and
 * flags). Finally it searches moov's bytes for 00 00 01 B5 and for DecoderConfigDescriptor
 * patterns and records their positions in the IsoFile.
 */
#include "IsoBuilder.h"

#include <algorithm>
#include <cstring>

namespace stavrin::testing {

namespace {

// Writes `value` big-endian in `bytes` bytes. Bytes above the eighth are zeros, because shifting a
// 64-bit value by 64 or more is not defined. For example, Put(b, 0x0102, 4) appends 00 00 01 02.
void Put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0);  // zeros above
  }
}

void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// A full box: version 0 and the flags share one four-byte field, so the version stays 0 while the
// flags fit in 24 bits.
Bytes Full(const char* type, std::uint32_t flags, const Bytes& body) {
  Bytes b;
  Put(b, flags, 4);
  b.insert(b.end(), body.begin(), body.end());
  return IsoBox(type, b);
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Six reserved bytes and data_reference_index, then 70 bytes of visual fields (width 720, all else
// zero) or 20 bytes of audio fields. The configuration boxes follow, and last of all the size and
// code are put in front.
Bytes SampleEntry(const IsoTrackPlan& t) {
  Bytes b;
  Put(b, 0, 6);
  Put(b, t.referenceIndex, 2);
  if (t.video) {
    Put(b, 0, 16);
    Put(b, 720, 2);  // width, then the other fields: 70 bytes in all
    Put(b, 0, 52);
  } else {
    Put(b, 0, 20);
  }
  b.insert(b.end(), t.config.begin(), t.config.end());
  Bytes entry;
  Put(entry, 8 + b.size(), 4);
  PutText(entry, t.entry);
  entry.insert(entry.end(), b.begin(), b.end());
  return entry;
}

// A track's boxes; `chunkOffsets` empty for a fragmented file's.
Bytes Trak(const IsoPlan& plan, const IsoTrackPlan& t, const std::vector<std::uint64_t>& offsets) {
  // 8 + 4 + 68 bytes make the 80-byte body of a version 0 tkhd.
  Bytes tkhd;  // version 0: creation and modification times, track_ID, the rest
  Put(tkhd, 0, 8);
  Put(tkhd, t.id, 4);
  Put(tkhd, 0, 68);
  // pre_defined, then the handler type, then 12 reserved bytes and an empty, zero-terminated name
  // (13 bytes).
  Bytes hdlr(4, 0);
  PutText(hdlr, t.video ? "vide" : "soun");
  hdlr.resize(hdlr.size() + 13, 0);
  Bytes stsd;
  Put(stsd, 1, 4);
  const Bytes entry = SampleEntry(t);
  stsd.insert(stsd.end(), entry.begin(), entry.end());
  std::vector<Bytes> stbl = {Full("stsd", 0, stsd)};
  Bytes sizes, stsc, chunks;
  std::uint32_t count = 0;
  // Each chunk gets its own stsc entry (first_chunk c + 1, its sample count, description 1) and an
  // offset, and each of its samples gets a 2- or 4-byte size.
  if (!plan.fragments) {
    Put(stsc, t.chunks.size(), 4);
    Put(chunks, t.chunks.size(), 4);
    for (std::size_t c = 0; c < t.chunks.size(); ++c) {
      Put(stsc, c + 1, 4);
      Put(stsc, t.chunks[c].size(), 4);
      Put(stsc, 1, 4);
      const auto moved = t.misplaced.find(c);
      // A negative shift works through unsigned wraparound: offset 100 with −8 gives 92.
      Put(chunks, offsets[c] + static_cast<std::uint64_t>(moved == t.misplaced.end() ? 0 : moved->second),
          plan.co64 ? 8 : 4);
      for (const Bytes& s : t.chunks[c]) {
        Put(sizes, s.size(), plan.stz2 ? 2 : 4);
        ++count;
      }
    }
  }
  Bytes sizeBox;
  // stz2 packs 24 reserved bits and field_size 16 into four bytes. stsz's sample_size of 0 means a
  // size per sample follows. Both counts are 0 in a fragmented file.
  if (plan.stz2) {
    Put(sizeBox, 16, 4);  // reserved, field_size
  } else {
    Put(sizeBox, 0, 4);
  }
  Put(sizeBox, count, 4);
  sizeBox.insert(sizeBox.end(), sizes.begin(), sizes.end());
  // sttsCount lets the stated entry count differ from the entries actually written.
  if (!t.durations.empty() || t.sttsCount) {
    Bytes stts;
    Put(stts, t.sttsCount.value_or(static_cast<std::uint32_t>(t.durations.size())), 4);
    for (const auto& [samples, duration] : t.durations) {
      Put(stts, samples, 4);
      Put(stts, duration, 4);
    }
    stbl.push_back(Full("stts", 0, stts));
  }
  // A fragmented track's stbl keeps only stsd and any stts.
  if (!plan.fragments) {
    stbl.push_back(Full(plan.stz2 ? "stz2" : "stsz", 0, sizeBox));
    stbl.push_back(Full("stsc", 0, stsc));
    stbl.push_back(Full(plan.co64 ? "co64" : "stco", 0, chunks));
  }
  Bytes dinf;
  // Each dref entry is an empty full box that carries only its flags.
  if (!t.references.empty()) {
    Bytes dref;
    Put(dref, t.references.size(), 4);
    for (const auto& [type, flags] : t.references) {
      const Bytes entry = Full(type.c_str(), flags, {});
      dref.insert(dref.end(), entry.begin(), entry.end());
    }
    dinf = IsoBox("dinf", Full("dref", 0, dref));
  }
  // An empty dinf adds no bytes, so minf then holds stbl alone.
  const Bytes minf = IsoBox("minf", Join({dinf, IsoBox("stbl", Join(stbl))}));
  Bytes mdhd;  // version 0: creation and modification times, timescale, duration, language
  // Without a timescale, mdhd stays empty and Join leaves it out. With one, the 20 bytes are
  // times, timescale, duration, language and pre_defined.
  if (t.timescale) {
    Put(mdhd, 0, 8);
    Put(mdhd, *t.timescale, 4);
    Put(mdhd, 0, 8);
    mdhd = Full("mdhd", 0, mdhd);
  }
  return IsoBox("trak", Join({Full("tkhd", 0, tkhd),
                              IsoBox("mdia", Join({mdhd, Full("hdlr", 0, hdlr), minf}))}));
}

Bytes Moov(const IsoPlan& plan, const std::vector<std::vector<std::uint64_t>>& offsets) {
  // mvhd's version 0 body is 96 bytes, all zero here.
  std::vector<Bytes> parts = {Full("mvhd", 0, Bytes(96, 0))};
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    parts.push_back(Trak(plan, plan.tracks[i], offsets[i]));
  }
  if (plan.fragments) {
    // Each trex gives the track id, description index 1, and zero default duration, size and
    // flags.
    std::vector<Bytes> trex;
    for (const IsoTrackPlan& t : plan.tracks) {
      Bytes b;
      Put(b, t.id, 4);
      Put(b, 1, 4);
      Put(b, 0, 12);
      trex.push_back(Full("trex", 0, b));
    }
    parts.push_back(IsoBox("mvex", Join(trex)));
  }
  // Among top-level boxes, only moov and mdat follow largeSizes here; ftyp always has the compact
  // header.
  return IsoBox("moov", Join(parts), plan.largeSizes);
}

// Appends the position of every match of `pattern` in [from, to) plus `shift`. The ++it after each
// match allows overlapping matches.
void Find(const Bytes& file, const Bytes& pattern, std::vector<std::uint64_t>& at,
          std::size_t from, std::size_t to, std::size_t shift) {
  for (auto it = file.begin() + static_cast<std::ptrdiff_t>(from);
       (it = std::search(it, file.begin() + static_cast<std::ptrdiff_t>(to), pattern.begin(),
                         pattern.end())) != file.begin() + static_cast<std::ptrdiff_t>(to);
       ++it) {
    at.push_back(static_cast<std::uint64_t>(it - file.begin()) + shift);
  }
}

}  // namespace

// The compact form has size 8 + body. The large form has size field 1 and a 64-bit size of 16 +
// body. For example, a 10-byte body gives 00 00 00 12 then the type.
Bytes IsoBox(const char* type, const Bytes& body, bool large) {
  Bytes b;
  if (large) {
    Put(b, 1, 4);
    PutText(b, type);
    Put(b, 16 + body.size(), 8);
  } else {
    Put(b, 8 + body.size(), 4);
    PutText(b, type);
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes IsoEsds(std::uint8_t objectType, const Bytes& decoderInfo) {
  // DecoderConfigDescriptor: objectTypeIndication, streamType 4 (visual), buffer and bit rates,
  // then the DecoderSpecificInfo.
  Bytes dcd;
  // The DCD and DecoderSpecificInfo lengths take one byte each, so their sizes must stay below
  // 128.
  Put(dcd, objectType, 1);
  // 0x11 is streamType 4 shifted left two, with the reserved bit set. Then come 11 zero bytes:
  // bufferSizeDB (3), maxBitrate and avgBitrate (4 each).
  Put(dcd, 0x11, 1);
  Put(dcd, 0, 11);
  Put(dcd, 0x05, 1);
  Put(dcd, decoderInfo.size(), 1);
  dcd.insert(dcd.end(), decoderInfo.begin(), decoderInfo.end());
  // ES_Descriptor with a four-byte length, as some writers make it; an SLConfigDescriptor last.
  Bytes es;
  Put(es, 0x03, 1);
  // The first three length bytes carry continuation bits, and the length sits in the last byte
  // while it is under 128. It counts ES_ID and flags (3), the DCD's tag and length (2), its body
  // and the 3-byte SLConfigDescriptor.
  Put(es, 0x80808000 | (3 + 2 + dcd.size() + 3), 4);
  Put(es, 0x0001, 2);  // ES_ID
  Put(es, 0, 1);       // flags
  Put(es, 0x04, 1);
  Put(es, dcd.size(), 1);
  es.insert(es.end(), dcd.begin(), dcd.end());
  // SLConfigDescriptor: tag 06, length 01, predefined 02.
  Put(es, 0x060102, 3);
  return Full("esds", 0, es);
}

IsoFile BuildIso(const IsoPlan& plan) {
  Bytes ftyp;
  // The major brand, minor version 0x200 and one compatible brand equal to the major brand.
  PutText(ftyp, plan.brand);
  Put(ftyp, 0x200, 4);
  PutText(ftyp, plan.brand);
  const Bytes head = IsoBox("ftyp", ftyp);
  // Rounds run to the longest track's chunk count; a track with fewer chunks drops out of the
  // later rounds.
  std::size_t chunkCount = 0;
  for (const IsoTrackPlan& t : plan.tracks) {
    chunkCount = std::max(chunkCount, t.chunks.size());
  }
  const std::size_t mdatHeader = plan.largeSizes ? 16 : 8;
  IsoFile out;
  if (plan.fragments) {
    // Each track gets an empty offset list, so Trak writes no chunk tables.
    out.bytes = Join({head, Moov(plan, std::vector<std::vector<std::uint64_t>>(plan.tracks.size()))});
    for (std::size_t c = 0; c < chunkCount; ++c) {
      // moof: mfhd, then a traf per track with a chunk: tfhd (default-base-is-moof), trun with
      // a data offset and each sample's size.
      std::size_t moofSize = 8 + 16;
      for (const IsoTrackPlan& t : plan.tracks) {
        if (c < t.chunks.size()) {
          moofSize += 8 + 16 + 8 + 12 + 4 * t.chunks[c].size();
        }
      }
      std::uint64_t data = moofSize + mdatHeader;
      // The mfhd sequence number is c + 1, written into the last byte only.
      std::vector<Bytes> trafs = {Full("mfhd", 0, {0, 0, 0, static_cast<std::uint8_t>(c + 1)})};
      Bytes media;
      for (const IsoTrackPlan& t : plan.tracks) {
        if (c >= t.chunks.size()) {
          continue;
        }
        Bytes tfhd, trun;
        Put(tfhd, t.id, 4);
        Put(trun, t.chunks[c].size(), 4);
        const auto moved = t.misplaced.find(c);
        Put(trun, data + static_cast<std::uint64_t>(moved == t.misplaced.end() ? 0 : moved->second),
            4);
        for (const Bytes& s : t.chunks[c]) {
          Put(trun, s.size(), 4);
          media.insert(media.end(), s.begin(), s.end());
          // Advancing `data` per sample makes the next track's trun point just past this track's
          // samples in the same mdat.
          data += s.size();
        }
        // tfhd flag 0x20000 makes offsets count from moof's start; trun flags 0x201 say a data
        // offset and per-sample sizes are present.
        trafs.push_back(IsoBox("traf", Join({Full("tfhd", 0x20000, tfhd), Full("trun", 0x201, trun)})));
      }
      const Bytes moof = IsoBox("moof", Join(trafs));
      out.bytes = Join({out.bytes, moof, IsoBox("mdat", media, plan.largeSizes)});
    }
  } else {
    // The media data: chunk c of every track in turn.
    Bytes media;
    std::vector<std::vector<std::uint64_t>> offsets(plan.tracks.size());
    for (std::size_t c = 0; c < chunkCount; ++c) {
      for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        if (c < plan.tracks[i].chunks.size()) {
          // At first these offsets are relative to the start of mdat's body.
          offsets[i].push_back(media.size());
          for (const Bytes& s : plan.tracks[i].chunks[c]) {
            media.insert(media.end(), s.begin(), s.end());
          }
        }
      }
    }
    std::uint64_t before = head.size() + mdatHeader;
    if (plan.moovFirst) {
      // This first moov is built only to measure it. Offset values do not change the width of stco
      // or co64 entries, so the final moov has the same size.
      before += Moov(plan, offsets).size();  // the offsets do not change its size
    }
    for (auto& track : offsets) {
      for (auto& o : track) {
        o += before;
      }
    }
    const Bytes moov = Moov(plan, offsets);
    const Bytes mdat = IsoBox("mdat", media, plan.largeSizes);
    out.bytes = plan.moovFirst ? Join({head, moov, mdat}) : Join({head, mdat, moov});
  }
  // Where the configuration's copies are: found again in moov (its samples are elsewhere).
  const Bytes tag = {'m', 'o', 'o', 'v'};
  const auto moovAt = static_cast<std::size_t>(
      std::search(out.bytes.begin(), out.bytes.end(), tag.begin(), tag.end()) - out.bytes.begin());
  std::size_t moovEnd = moovAt;
  {
    const std::size_t at = moovAt - 4;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | out.bytes[at + i];
    if (size == 1) {
      for (int i = 0; i < 8; ++i) size = (size << 8) | out.bytes[at + 8 + i];
    }
    moovEnd = at + static_cast<std::size_t>(size);
  }
  // Shift 4 records the byte just after each matched 00 00 01 B5.
  Find(out.bytes, {0x00, 0x00, 0x01, 0xB5}, out.extensionsAt, moovAt, moovEnd, 4);
  for (std::size_t i = moovAt; i + 4 < moovEnd; ++i) {
    // Matches a DCD tag 04, a length byte, an objectTypeIndication within 0x60–0x6A and the
    // streamType byte 0x11, and records the objectTypeIndication's position.
    if (out.bytes[i] == 0x04 && out.bytes[i + 3] == 0x11 && out.bytes[i + 2] >= 0x60 &&
        out.bytes[i + 2] <= 0x6A) {
      out.objectTypesAt.push_back(i + 2);
    }
  }
  return out;
}

}  // namespace stavrin::testing
