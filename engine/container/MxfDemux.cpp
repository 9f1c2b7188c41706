/*
 * Splits an MXF file, fed in consecutive pieces, into KLV items and keeps its place across calls,
 * so keys, lengths and values may be cut anywhere. It first searches the run-in for a partition
 * pack key, then alternates between taking a key and BER length into head_ (Header) and passing
 * over the value. StartValue classifies each item and picks its use: MPEG picture values selected
 * by only_ go to the sink in place, partition packs and wanted metadata are gathered, and the rest
 * is skipped. EndValue parses what was gathered into metadata_ and, once a partition's header
 * metadata has been read whole, hands its descriptor copies to the sink. Any failure lands in
 * summary_.failure, and every later Feed and End then returns false at once.
 */
#include "MxfDemux.h"

#include <algorithm>

namespace stavrin {

namespace {

std::string At(std::uint64_t offset) {
  return " at offset " + std::to_string(offset);
}

// The coding of an MPEG picture element: MPEG-2 video, unless its descriptor's coding label names
// another (H.264's byte stream and MPEG-4 visual share the element keys). Both MPEG-2 and the
// AVC byte stream are delimited by start codes.
StreamCoding CodingOfPictureElement(const std::map<StreamKey, Codec>& codecs, StreamKey stream) {
  const auto named = codecs.find(stream);
  return {named == codecs.end() ? Codec::kMpeg2Video : named->second, Framing::kStartCodes};
}

}  // namespace

// With no stream named, every scannable MPEG picture stream is selected; with one, only that
// stream's elements reach the sink.
MxfDemux::MxfDemux(std::optional<StreamKey> only) : only_(only) {
  summary_.format = ContainerFormat::kMxf;
}

// offset is the file offset of bytes[0]; pieces must follow one another with no gap, because the
// run-in copy and every item offset are counted from them.
bool MxfDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  // RunIn returns how many bytes of this piece it used; on a later piece, or once the key is
  // found, the loop picks up from there.
  if (phase_ == Phase::kRunIn) {
    i = RunIn(bytes, offset, sink);
    if (summary_.failure) {
      return false;
    }
  }
  while (i < bytes.size()) {
    if (phase_ == Phase::kHeader) {
      // A zero have_ means a new item starts here, so its key offset is taken now even when its
      // header runs on into the next piece.
      if (have_ == 0) {
        klvOffset_ = offset + i;
      }
      i += Header(bytes.subspan(i), sink);
      if (summary_.failure) {
        return false;
      }
      continue;
    }
    // The value: essence is handed on where it lies, as much of it as this piece holds.
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
    if (use_ == Use::kEssence) {
      sink.Payload(stream_, bytes.subspan(i, count), offset + i);
    } else if (use_ == Use::kGather) {
      gathered_.insert(gathered_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                       bytes.begin() + static_cast<std::ptrdiff_t>(i + count));
    }
    i += count;
    remaining_ -= count;
    // Zero-length values are ended inside StartValue, so only values that had bytes reach zero
    // here.
    if (remaining_ == 0 && !EndValue(sink)) {
      return false;
    }
  }
  return true;
}

std::size_t MxfDemux::RunIn(std::span<std::uint8_t> bytes, std::uint64_t offset, DemuxSink& sink) {
  // Only the head is kept, and only until the key is found: the pieces after it are read where
  // they lie.
  const std::size_t room = kMxfRunInBytes + kKlvKeyBytes - 1 - runIn_.size();
  const std::size_t take = std::min(room, bytes.size());
  const std::size_t before = runIn_.size();
  runIn_.insert(runIn_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  for (std::size_t at = runInSearched_; at + kKlvKeyBytes <= runIn_.size(); ++at) {
    // The first-byte test keeps ClassifyMxfKey off most positions.
    if (runIn_[at] == 0x06 && ClassifyMxfKey(std::span<const std::uint8_t>(runIn_).subspan(
                                  at, kKlvKeyBytes)) == MxfKey::kPartition) {
      phase_ = Phase::kHeader;
      // offset - before is the file offset of runIn_[0], so base_ is the key's file offset.
      base_ = offset - before + at;
      klvOffset_ = base_;
      // The key's bytes go to the header from the copy; the piece goes on after them.
      Header(std::span<const std::uint8_t>(runIn_).subspan(at, kKlvKeyBytes), sink);
      // Worked case: before 10 and at 5 put the key's end at copy index 21, which is the piece's
      // byte 11.
      const std::size_t used = at + kKlvKeyBytes - before;
      runIn_ = {};
      return used;
    }
    runInSearched_ = at + 1;
  }
  // The copy filled with no key found, so the file is refused from its start.
  if (runIn_.size() == kMxfRunInBytes + kKlvKeyBytes - 1) {
    Fail("no partition pack in its first 64 KiB", offset - before);
  }
  return bytes.size();
}

// Fills head_ up to need_, which begins at the key plus the first length byte and then grows by
// what BerLengthBytes reports, so a length of several bytes is taken across pieces.
std::size_t MxfDemux::Header(std::span<const std::uint8_t> bytes, DemuxSink& sink) {
  std::size_t used = 0;
  while (used < bytes.size() && have_ < need_) {
    const std::size_t count = std::min(need_ - have_, bytes.size() - used);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), count,
                head_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += count;
    used += count;
    // need_ is checked too so that the first length byte is read only once.
    if (have_ == kKlvKeyBytes + 1 && need_ == kKlvKeyBytes + 1) {
      const std::size_t ber = BerLengthBytes(head_[kKlvKeyBytes]);
      if (ber == 0) {
        Fail(head_[kKlvKeyBytes] == 0x80
                 ? "a KLV item of unknown length (BER 0x80)" + At(klvOffset_)
                 : "a KLV item whose BER length takes more than 8 bytes" + At(klvOffset_),
             klvOffset_);
        return used;
      }
      need_ = kKlvKeyBytes + ber;
    }
  }
  if (have_ == need_) {
    StartValue(sink);  // a refusal is the caller's to see in the summary
  }
  return used;
}

// Length is checked before anything is reserved, so a huge declared length is refused instead of
// allocated.
bool MxfDemux::Gather(std::size_t most, const char* what) {
  if (length_ > most) {
    return Fail(std::string(what) + " of " + std::to_string(length_) + " bytes" + At(klvOffset_) +
                    ", more than stavrin reads (" + std::to_string(most) + ")",
                klvOffset_);
  }
  use_ = Use::kGather;
  gathered_.clear();
  gathered_.reserve(static_cast<std::size_t>(length_));
  return true;
}

bool MxfDemux::StartValue(DemuxSink& sink) {
  const std::span<const std::uint8_t> key(head_.data(), kKlvKeyBytes);
  length_ =
      BerLength(std::span<const std::uint8_t>(head_).subspan(kKlvKeyBytes, need_ - kKlvKeyBytes));
  // Header state is reset before any check below, so a refusal leaves no header half-read.
  valueOffset_ = klvOffset_ + need_;
  remaining_ = length_;
  have_ = 0;
  need_ = kKlvKeyBytes + 1;
  phase_ = Phase::kValue;
  use_ = Use::kSkip;
  kind_ = ClassifyMxfKey(key);
  // Keeping the length under half the range means valueOffset_ + length_ and the comparisons with
  // footerAt_ and metadataEnd_ cannot wrap.
  if (length_ > UINT64_MAX / 2 - valueOffset_) {
    return Fail("a KLV item of length " + std::to_string(length_) + At(klvOffset_), klvOffset_);
  }
  const std::uint64_t end = valueOffset_ + length_;
  // Only items that start before the footer are held to it; the footer pack and what follows it
  // are not.
  if (footerAt_ && klvOffset_ < *footerAt_ && end > *footerAt_) {
    return Fail("a KLV item" + At(klvOffset_) + " runs past the footer partition (at offset " +
                    std::to_string(*footerAt_) + ")",
                klvOffset_);
  }
  // Fill between a partition pack and its header metadata does not start the metadata.
  if (metadataNext_ && kind_ != MxfKey::kFill) {
    metadataNext_ = false;
    inMetadata_ = true;
    // The header byte count counts from here (a count no file could hold ends nowhere).
    metadataEnd_ = metadataEnd_ > UINT64_MAX / 2 ? UINT64_MAX : klvOffset_ + metadataEnd_;
  }
  if (inMetadata_ && end > metadataEnd_) {
    return Fail("a KLV item" + At(klvOffset_) + " runs past the header metadata of its " +
                    MxfPartitionName(partitionKind_) + " (to offset " +
                    std::to_string(metadataEnd_) + ")",
                klvOffset_);
  }
  switch (kind_) {
    case MxfKey::kPartition:
      // Partition packs are gathered wherever they are, while primers and sets are gathered only
      // inside header metadata.
      if (!Gather(kMaxSetBytes, "a partition pack")) {
        return false;
      }
      break;
    case MxfKey::kPrimer:
      if (inMetadata_ && !Gather(kMaxPrimerBytes, "a primer pack")) {
        return false;
      }
      break;
    case MxfKey::kSet:
      if (inMetadata_ && MxfHeaderMetadata::Wanted(key) &&
          !Gather(kMaxSetBytes, "a header metadata set")) {
        return false;
      }
      break;
    case MxfKey::kMpegPicture: {
      const std::optional<StreamKey> stream = MxfStreamKey(bodySid_, key[15]);
      if (!stream) {
        return Fail("MPEG video in the essence container of body SID " + std::to_string(bodySid_) +
                        ", above the 255 stavrin numbers",
                    klvOffset_);
      }
      // operator[] creates the stream's entry at its first element, and coding and selection are
      // worked out again for each element.
      ContainerSummary::Stream& s = summary_.streams[*stream];
      s.coding = CodingOfPictureElement(codecs_, *stream);
      s.selected = s.Scannable() && (!only_ || *only_ == *stream);
      // Counted even when the stream is not selected.
      ++s.packets;
      if (s.selected) {
        stream_ = *stream;
        use_ = Use::kEssence;
      }
      break;
    }
    case MxfKey::kEncrypted:
      return Fail("encrypted essence (an encrypted triplet), which cannot be read", klvOffset_);
    case MxfKey::kFill:
    case MxfKey::kOther:
      break;
  }
  // A value of length zero is ended here, since Feed never sees it.
  return remaining_ != 0 || EndValue(sink);
}

bool MxfDemux::EndValue(DemuxSink& sink) {
  phase_ = Phase::kHeader;
  const std::span<const std::uint8_t> key(head_.data(), kKlvKeyBytes);
  if (use_ == Use::kGather) {
    use_ = Use::kSkip;
    switch (kind_) {
      case MxfKey::kPartition: {
        if (inMetadata_) {
          return Fail("a partition pack" + At(klvOffset_) + " inside the header metadata of the " +
                          MxfPartitionName(partitionKind_) + " before it",
                      klvOffset_);
        }
        PartitionPack pack;
        if (const auto why = ParsePartitionPack(gathered_, key[13], pack)) {
          return Fail(*why, klvOffset_);
        }
        // Zero means no pack has been parsed yet, so the operational pattern and essence
        // containers come from the first partition alone, without duplicates or empty names.
        if (partitionKind_ == 0) {
          summary_.operationalPattern = OperationalPatternName(pack.operationalPattern);
          for (const Ul& container : pack.essenceContainers) {
            std::string name = EssenceContainerName(container);
            if (!name.empty() &&
                std::find(summary_.essenceContainers.begin(), summary_.essenceContainers.end(),
                          name) == summary_.essenceContainers.end()) {
              summary_.essenceContainers.push_back(std::move(name));
            }
          }
        }
        partitionKind_ = pack.kind;
        bodySid_ = pack.bodySid;
        // Where the footer is, as a partition before it says; the footer's own pack says
        // where it is itself.
        if (pack.footerPartition != 0 && base_ + pack.footerPartition > klvOffset_) {
          footerAt_ = base_ + pack.footerPartition;
        }
        // Each partition starts its own metadata_; a header byte count of zero means it has no
        // header metadata.
        metadata_.Begin(pack.kind);
        metadataNext_ = pack.headerByteCount != 0;
        metadataEnd_ = pack.headerByteCount;
        break;
      }
      case MxfKey::kPrimer:
        if (!metadata_.Primer(gathered_)) {
          return Fail("a primer pack that does not parse" + At(klvOffset_), klvOffset_);
        }
        break;
      case MxfKey::kSet:
        metadata_.Set(key, gathered_, klvOffset_, valueOffset_);
        break;
      default:
        break;
    }
  }
  // Items run back to back and none may pass metadataEnd_, so the item that closes the metadata
  // ends exactly there.
  if (inMetadata_ && valueOffset_ + length_ == metadataEnd_) {
    inMetadata_ = false;
    const auto selected = [this](StreamKey stream) { return !only_ || *only_ == stream; };
    for (const MxfDescriptorCopies& group : metadata_.Close(selected, codecs_)) {
      sink.Copies(group);
    }
  }
  return true;
}

bool MxfDemux::End() {
  if (summary_.failure) {
    return false;
  }
  // Header metadata cut short cannot be trusted, nor rewritten; an item after it, cut, is the
  // everyday end of a recording that stopped: what it holds was read, and the cut is said.
  const bool inMetadata = inMetadata_ || metadataNext_;
  switch (phase_) {
    case Phase::kRunIn:
      return Fail("no partition pack", 0);
    case Phase::kHeader:
      if (have_ != 0) {
        // A header cut before any partition pack has been parsed is refused too.
        if (inMetadata || partitionKind_ == 0) {
          return Fail("the file ends inside the key or length of a KLV item" + At(klvOffset_),
                      klvOffset_);
        }
        summary_.cutItem = klvOffset_;
      }
      break;
    case Phase::kValue:
      // A value being gathered, metadata or not, cannot be used half read.
      if (inMetadata || use_ == Use::kGather) {
        return Fail("the file ends " + std::to_string(remaining_) +
                        " bytes before the end of the KLV item" + At(klvOffset_) + " (" +
                        std::to_string(length_) + " bytes long)",
                    klvOffset_);
      }
      summary_.cutItem = klvOffset_;
      summary_.cutItemMissing = remaining_;
      summary_.cutItemLength = length_;
      summary_.cutVideo = use_ == Use::kEssence;
      break;
  }
  if (inMetadata) {
    return Fail("the file ends inside the header metadata of its last partition", klvOffset_);
  }
  return true;
}

// The lower of metadata_'s offset and, while a descriptor set that may hold copies is being
// gathered, that set's key offset; UINT64_MAX stands for neither.
std::uint64_t MxfDemux::OpenFrom() const {
  const bool gathering =
      phase_ == Phase::kValue && use_ == Use::kGather && kind_ == MxfKey::kSet &&
      MxfHeaderMetadata::MayHoldCopies(std::span<const std::uint8_t>(head_.data(), kKlvKeyBytes));
  return std::min(metadata_.OpenFrom(), gathering ? klvOffset_ : UINT64_MAX);
}

}  // namespace stavrin
