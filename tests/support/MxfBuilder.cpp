/*
 * Builds MXF byte streams for tests: KLV triplets with a chosen BER length width, fill, run-in and
 * raw bytes, and partitions. A partition's header metadata holds a primer pack and, for each
 * picture, package, track, descriptor, optional AVC sub-descriptor and essence data sets.
 * Partition writes its pack with zero offsets and notes where the pack value starts; Finish,
 * called last, fills in the this-partition and footer offsets, measured from the end of any
 * run-in. Partition also appends to the builder's offset lists the file offsets of the coding
 * label, profile-and-level, and AVC level and constraint bytes.
 */
#include "MxfBuilder.h"

#include <algorithm>

namespace stavrin::testing {

namespace {

constexpr MxfUl kPartitionKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
constexpr MxfUl kPrimerKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                              0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00};
constexpr MxfUl kFillKey = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02,
                            0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr MxfUl kSetKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                           0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00};
constexpr MxfUl kOp1a = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01,
                         0x0D, 0x01, 0x02, 0x01, 0x01, 0x01, 0x09, 0x00};
constexpr MxfUl kMpegFrameWrapped = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x02,
                                     0x0D, 0x01, 0x03, 0x01, 0x02, 0x04, 0x60, 0x01};
constexpr MxfUl kProfileAndLevelItem = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                        0x04, 0x01, 0x06, 0x02, 0x01, 0x0A, 0x00, 0x00};
// Dynamic tag for the profile-and-level item, mapped to its UL by the primer Partition writes.
constexpr std::uint16_t kProfileAndLevelTag = 0x8007;
// SubDescriptors, AVCProfile, AVCProfileConstraint, AVCLevel.
constexpr MxfUl kAvcItems[] = {{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x09, 0x06, 0x01, 0x01,
                                0x04, 0x06, 0x10, 0x00, 0x00},
                               {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x01, 0x06,
                                0x06, 0x01, 0x0A, 0x00, 0x00},
                               {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x01, 0x06,
                                0x06, 0x01, 0x0C, 0x00, 0x00},
                               {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0E, 0x04, 0x01, 0x06,
                                0x06, 0x01, 0x0D, 0x00, 0x00}};

// Writes `value` big-endian in `bytes` bytes, keeping its low bytes: Put(out, 0x1234, 3) gives 00
// 12 34, and a width over 8 pads with zeros in front.
void Put(Bytes& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = bytes; i > 0; --i) {
    out.push_back(i <= 8 ? static_cast<std::uint8_t>(value >> (8 * (i - 1))) : 0);  // zeros above
  }
}
void Put(Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A local set's key with its kind in byte 14, e.g. 0x37 for the packages Partition writes.
MxfUl SetKey(std::uint8_t kind) {
  MxfUl key = kSetKey;
  key[14] = kind;
  return key;
}

// Instance UIDs and package UMIDs that differ by a number.
MxfUl Uid(std::uint32_t n) {
  // Every byte is 0xA0 except the last four, which hold `n` big-endian, so Uid(0x102) ends 00 00
  // 01 02.
  MxfUl uid{};
  uid.fill(0xA0);
  uid[12] = static_cast<std::uint8_t>(n >> 24);
  uid[13] = static_cast<std::uint8_t>(n >> 16);
  uid[14] = static_cast<std::uint8_t>(n >> 8);
  uid[15] = static_cast<std::uint8_t>(n);
  return uid;
}
Bytes Umid(std::uint32_t n) {
  // 32 bytes of 0x0B with Uid(n) as the last 16, so two UMIDs differ only where their numbers do.
  Bytes umid(32, 0x0B);
  const MxfUl uid = Uid(n);
  std::copy(uid.begin(), uid.end(), umid.begin() + 16);
  return umid;
}

// A local set's items, each where its value lands in the set's value.
struct LocalSet {
  Bytes value;
  // Appends a 2-byte tag, a 2-byte length and the bytes, and returns the offset of the bytes
  // within `value`, so a caller can later find that item's value in the file.
  std::size_t Item(std::uint16_t tag, std::span<const std::uint8_t> bytes) {
    Put(value, tag, 2);
    Put(value, bytes.size(), 2);
    const std::size_t at = value.size();
    Put(value, bytes);
    return at;
  }
  // The number goes big-endian in `bytes` bytes, as Put writes it.
  std::size_t Item(std::uint16_t tag, std::uint64_t number, std::size_t bytes) {
    Bytes b;
    Put(b, number, bytes);
    return Item(tag, b);
  }
};

// A batch: 4-byte count, 4-byte element size 16, then the ULs.
Bytes Batch(std::span<const MxfUl> uls) {
  Bytes out;
  Put(out, uls.size(), 4);
  Put(out, 16, 4);
  for (const MxfUl& ul : uls) {
    Put(out, ul);
  }
  return out;
}

}  // namespace

// The fixed first 12 bytes, then the track number big-endian in the last four.
MxfUl MxfElementKey(std::uint32_t trackNumber) {
  MxfUl key = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01};
  for (std::size_t i = 0; i < 4; ++i) {
    key[12 + i] = static_cast<std::uint8_t>(trackNumber >> (8 * (3 - i)));
  }
  return key;
}

Bytes MxfBuilder::Klv(const MxfUl& key, std::span<const std::uint8_t> value) const {
  Bytes out(key.begin(), key.end());
  const std::uint64_t n = value.size();
  // Short form only when the width asked is 1 and the length fits in 7 bits. Otherwise
  // `lengthBytes_` counts the whole field, the byte 0x80|k plus k bytes, with k grown until the
  // length fits: lengthBytes_ 4 and 300 bytes give 83 00 01 2C; lengthBytes_ 1 and 200 bytes give
  // 81 C8.
  if (lengthBytes_ == 1 && n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    std::size_t k = std::max<std::size_t>(lengthBytes_, 2) - 1;
    while (k < 8 && (n >> (8 * k)) != 0) {
      ++k;
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | k));
    Put(out, n, k);
  }
  Put(out, value);
  return out;
}

// Run-in bytes of 0x55; `base_` moves past them, so the partition offsets Finish writes count from
// the first byte after the run-in.
MxfBuilder& MxfBuilder::RunIn(std::size_t bytes) {
  out_.resize(out_.size() + bytes, 0x55);
  base_ = out_.size();
  return *this;
}

MxfBuilder& MxfBuilder::Partition(std::uint8_t kind, std::uint32_t bodySid,
                                  std::span<const MxfPicture> pictures) {
  // The header metadata first, to know its length.
  Bytes metadata;
  // Where in `metadata`, and the list of their kind.
  std::vector<std::pair<std::size_t, std::vector<std::uint64_t>*>> copies;
  // Without pictures the partition has no header metadata, only the pack and its fill.
  if (!pictures.empty()) {
    Bytes primer;
    // The first three tags map to Uid() values; the profile-and-level tag maps to its item UL.
    std::vector<std::pair<std::uint16_t, MxfUl>> entries = {
        {0x3C0A, Uid(0xF0)},
        {0x3006, Uid(0xF1)},
        {0x3201, Uid(0xF2)},
        {kProfileAndLevelTag, kProfileAndLevelItem}};
    // One primer for the partition: the first AVC sub-descriptor's tags.
    const auto withAvc = std::find_if(pictures.begin(), pictures.end(),
                                      [](const MxfPicture& p) { return p.avc.has_value(); });
    // All AVC tags come from the first picture with a sub-descriptor: SubDescriptors at firstTag,
    // then profile, constraint and level at +1, +2 and +3. A later picture's own firstTag is
    // ignored.
    const std::uint16_t avcTag = withAvc != pictures.end() ? withAvc->avc->firstTag : 0;
    if (withAvc != pictures.end()) {
      for (std::uint16_t i = 0; i < std::size(kAvcItems); ++i) {
        entries.emplace_back(static_cast<std::uint16_t>(avcTag + i), kAvcItems[i]);
      }
    }
    Put(primer, entries.size(), 4);
    // Entry size: a 2-byte tag plus a 16-byte UL.
    Put(primer, 18, 4);
    for (const auto& [tag, ul] : entries) {
      Put(primer, tag, 2);
      Put(primer, ul);
    }
    Put(metadata, Klv(kPrimerKey, primer));
    LocalSet preface;  // read by no one here
    preface.Item(0x3C0A, Uid(1));
    Put(metadata, Klv(SetKey(0x2F), preface.value));
    // Each picture takes UIDs from its own block of 0x10 numbers: package n, track n+1, descriptor
    // n+2, data n+3, sub-descriptor n+5; n+4 is carried by no set.
    std::uint32_t n = 0x100;
    for (const MxfPicture& picture : pictures) {
      const MxfUl packageUid = Uid(n), trackUid = Uid(n + 1), descriptorUid = Uid(n + 2),
                  dataUid = Uid(n + 3), subDescriptorUid = Uid(n + 5);
      const Bytes umid = Umid(n);
      n += 0x10;
      // An unnamed picture's package names Uid(n + 4) after n has already moved on, a UID no set
      // carries, so the descriptor it names can't be found.
      LocalSet package;
      package.Item(0x3C0A, packageUid);
      package.Item(0x4401, umid);
      package.Item(0x4403, Batch(std::span<const MxfUl>(&trackUid, 1)));
      package.Item(0x4701, picture.named ? descriptorUid : Uid(n + 4));
      Put(metadata, Klv(SetKey(0x37), package.value));
      LocalSet track;
      track.Item(0x3C0A, trackUid);
      track.Item(0x4801, 2, 4);
      track.Item(0x4804, picture.trackNumber, 4);
      Put(metadata, Klv(SetKey(0x3B), track.value));
      LocalSet descriptor;
      descriptor.Item(0x3C0A, descriptorUid);
      // The 0x3006 item is present only for linked pictures.
      if (picture.linked) {
        descriptor.Item(0x3006, 2, 4);
      }
      descriptor.Item(0x3203, 1920, 4);
      if (picture.essenceMapping) {
        MxfUl container = kMpegFrameWrapped;
        // Only byte 13 of the essence container label changes, to the mapping asked.
        container[13] = *picture.essenceMapping;
        descriptor.Item(0x3004, container);
      }
      std::optional<std::size_t> ul, pl;
      if (picture.codingUl) {
        // D-10's labels end in a byte of their own (01: 50 Mbit/s, 625 lines).
        const bool d10 = *picture.codingUl == std::pair<std::uint8_t, std::uint8_t>{0x02, 0x01};
        const MxfUl label = {0x06,
                             0x0E,
                             0x2B,
                             0x34,
                             0x04,
                             0x01,
                             0x01,
                             0x03,
                             0x04,
                             0x01,
                             0x02,
                             0x02,
                             0x01,
                             picture.codingUl->first,
                             picture.codingUl->second,
                             static_cast<std::uint8_t>(d10 ? 0x01 : 0x00)};
        // Item returns where the label starts; +13 is the first of the two bytes taken from
        // codingUl.
        ul = descriptor.Item(0x3201, label) + 13;
      }
      if (picture.profileAndLevel) {
        // The offset of the single profile-and-level byte within the descriptor's value.
        pl = descriptor.Item(kProfileAndLevelTag, *picture.profileAndLevel, 1);
      }
      // The sub-descriptor, where it goes: its items level first, as no writer orders them.
      const auto putAvc = [&] {
        // Writes the sub-descriptor at the current end of `metadata`, so its offsets are right
        // whether it is called before or after the descriptor.
        const MxfAvcSubDescriptor& avc = *picture.avc;
        const std::uint16_t tag = avcTag;
        LocalSet sub;
        sub.Item(0x3C0A, subDescriptorUid);
        std::optional<std::size_t> level, constraints;
        if (avc.level) {
          // Items are written level, constraints, profile, each one byte and only when set.
          level = sub.Item(static_cast<std::uint16_t>(tag + 3), *avc.level, 1);
        }
        if (avc.constraints) {
          constraints = sub.Item(static_cast<std::uint16_t>(tag + 2), *avc.constraints, 1);
        }
        if (avc.profile) {
          sub.Item(static_cast<std::uint16_t>(tag + 1), *avc.profile, 1);
        }
        const Bytes set = Klv(SetKey(0x6E), sub.value);
        // Computed before the set is appended, so metadata.size() is where the set starts;
        // set.size() - sub.value.size() is its key and length, which gives where its value starts.
        const std::size_t valueAt = metadata.size() + set.size() - sub.value.size();
        if (level) {
          copies.emplace_back(valueAt + *level, &avcLevelAt);
        }
        if (constraints) {
          copies.emplace_back(valueAt + *constraints, &avcConstraintsAt);
        }
        Put(metadata, set);
      };
      if (picture.avc) {
        descriptor.Item(avcTag, Batch(std::span<const MxfUl>(&subDescriptorUid, 1)));
        // With `first`, the sub-descriptor comes before its descriptor in the metadata; otherwise
        // it follows it.
        if (picture.avc->first) {
          putAvc();
        }
      }
      const Bytes set = Klv(SetKey(picture.descriptor), descriptor.value);
      // The same calculation as in putAvc: the descriptor's value starts after its key and length.
      const std::size_t valueAt = metadata.size() + set.size() - descriptor.value.size();
      if (ul) {
        copies.emplace_back(valueAt + *ul, &codingUlAt);
      }
      if (pl) {
        copies.emplace_back(valueAt + *pl, &profileAndLevelAt);
      }
      Put(metadata, set);
      if (picture.avc && !picture.avc->first) {
        putAvc();
      }
      LocalSet data;
      data.Item(0x3C0A, dataUid);
      data.Item(0x2701, umid);
      data.Item(0x3F07, picture.bodySid, 4);
      Put(metadata, Klv(SetKey(0x23), data.value));
    }
    // Part of `metadata`, so it adds 20 bytes of value plus its key and length to the header byte
    // count.
    Put(metadata, Klv(kFillKey, Bytes(20, 0)));  // trailing fill counts too
  }
  Bytes pack;
  Put(pack, 1, 2);
  Put(pack, 3, 2);
  Put(pack, 1, 4);      // KAG
  Put(pack, 0, 8 * 3);  // this, previous, footer partition: filled in by Finish()
  Put(pack, metadata.size(), 8);
  Put(pack, 0, 8 + 4 + 8);  // index byte count, index SID, body offset
  // The body SID, then the operational pattern label and a batch of one essence container label.
  Put(pack, bodySid, 4);
  Put(pack, kOp1a);
  Put(pack, Batch(std::span<const MxfUl>(&kMpegFrameWrapped, 1)));
  MxfUl key = kPartitionKey;
  key[13] = kind;
  const Bytes klv = Klv(key, pack);
  // A footer partition's start is kept for the footer offset Finish writes into every pack.
  if (kind == 0x04) {
    footer_ = out_.size();
  }
  // The partition's start, and the start of its pack value where Finish writes the offsets.
  partitions_.emplace_back(out_.size(), out_.size() + klv.size() - pack.size());
  Put(out_, klv);
  Fill(8);  // the fill after a partition pack is not header metadata
  // Offsets within `metadata` become file offsets by adding where the metadata starts, after the
  // pack and its fill.
  for (const auto& [at, list] : copies) {
    list->push_back(out_.size() + at);
  }
  Put(out_, metadata);
  return *this;
}

MxfBuilder& MxfBuilder::Element(const MxfUl& key, std::span<const std::uint8_t> value) {
  Put(out_, Klv(key, value));
  return *this;
}

MxfBuilder& MxfBuilder::Fill(std::size_t bytes) {
  Put(out_, Klv(kFillKey, Bytes(bytes, 0)));
  return *this;
}

MxfBuilder& MxfBuilder::Raw(std::span<const std::uint8_t> bytes) {
  Put(out_, bytes);
  return *this;
}

Bytes MxfBuilder::Finish() {
  // Writes 8 bytes big-endian in place.
  const auto write = [this](std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) {
      out_[at + i] = static_cast<std::uint8_t>(value >> (8 * (7 - i)));
    }
  };
  for (const auto& [key, value] : partitions_) {
    // This-partition sits 8 bytes into the pack value, after the versions and KAG, and the footer
    // offset at 24, after this and previous partition; previous stays zero. With 16 run-in bytes
    // and a partition at out_ offset 16, this-partition is 0; with no footer partition the footer
    // offset is 0.
    write(value + 8, key - base_);
    write(value + 24, footer_ ? *footer_ - base_ : 0);
  }
  return out_;
}

}  // namespace stavrin::testing
