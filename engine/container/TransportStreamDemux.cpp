#include "TransportStreamDemux.h"

#include <algorithm>

#include "TableCopies.h"
#include "TransportPacket.h"

namespace stavrin {

namespace {

constexpr std::uint8_t kSyncByte = kTsSyncByte;
constexpr StreamKey kPatPid = 0x0000;
constexpr StreamKey kNullPid = 0x1FFF;
constexpr std::uint8_t kPmtTableId = 0x02;

}  // namespace

TransportStreamDemux::TransportStreamDemux(bool prefixed, std::optional<StreamKey> only,
                                           std::uint64_t firstPacket)
    : packetBytes_(prefixed ? 192 : 188),
      prefixBytes_(prefixed ? 4 : 0),
      only_(only),
      firstPacket_(firstPacket) {
  summary_.format =
      prefixed ? ContainerFormat::kPrefixedTransportStream : ContainerFormat::kTransportStream;
  Pid(kPatPid).tables = true;
  headNeed_ = prefixBytes_ + kTsHeaderBytes;
  summary_.leadingBytes = firstPacket;
}

bool TransportStreamDemux::Feed(std::span<std::uint8_t> bytes, std::uint64_t offset,
                                DemuxSink& sink) {
  if (summary_.failure) {
    return false;
  }
  std::size_t i = 0;
  if (offset < firstPacket_) {
    i = static_cast<std::size_t>(std::min<std::uint64_t>(firstPacket_ - offset, bytes.size()));
  }
  while (i < bytes.size()) {
    if (hunting_) {
      i += Hunt(bytes.subspan(i), offset + i);
      continue;
    }
    if (position_ == 0 && bytes.size() - i >= packetBytes_) {
      i += WholePackets(bytes.subspan(i), offset + i, sink);
      continue;
    }
    if (position_ == 0) {
      packetOffset_ = offset + i;
    }
    if (position_ < headNeed_) {
      const std::size_t count = std::min(headNeed_ - position_, bytes.size() - i);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), count,
                  head_.begin() + static_cast<std::ptrdiff_t>(position_));
      position_ += count;
      i += count;
      if (position_ == headNeed_ && !HeaderComplete(sink)) {
        LoseSync(packetOffset_, std::span<const std::uint8_t>(head_.data(), position_), sink);
        continue;
      }
    } else {
      const std::size_t count = std::min(packetBytes_ - position_, bytes.size() - i);
      PayloadBytes(bytes.subspan(i, count), offset + i, sink);
      position_ += count;
      i += count;
    }
    if (position_ == packetBytes_) {
      EndPacket(sink);
    }
  }
  if (!programTables_.empty()) {
    DropLostSections(offset + bytes.size());
  }
  return true;
}

std::size_t TransportStreamDemux::WholePackets(std::span<std::uint8_t> bytes, std::uint64_t offset,
                                               DemuxSink& sink) {
  // Held here, as the sink's calls might change them for all the compiler knows; the tables
  // themselves never move.
  const std::size_t packetBytes = packetBytes_;
  const std::size_t prefixBytes = prefixBytes_;
  PidState* const* const states = pidStates_.data();
  ContainerSummary::Stream* const* const streams = pidStreams_.data();
  std::size_t i = 0;
  for (; bytes.size() - i >= packetBytes; i += packetBytes) {
    std::uint8_t* packet = bytes.data() + i;
    const TransportPacketView view(packet + prefixBytes);
    if (!view.sync()) {
      LoseSync(offset + i, {}, sink);
      return i + 1;
    }
    // Most packets go on a video PES packet already begun, in step: hand on the payload and
    // nothing else. Anything else (a first packet, a new PES packet, a fault) goes the long way.
    const StreamKey pid = view.pid();
    PidState* state = states[pid];
    if (state == nullptr || !state->video || state->pes.state == PesReader::State::kHeader ||
        view.errorIndicator() || view.payloadUnitStart() || view.scrambling() != 0 ||
        !view.hasPayload() || state->lastCounter < 0 ||
        view.continuityCounter() != ((static_cast<unsigned>(state->lastCounter) + 1) & 0x0Fu) ||
        view.discontinuity()) {
      WholePacket(std::span<std::uint8_t>(packet, packetBytes), offset + i, sink);
      continue;
    }
    ++streams[pid]->packets;
    state->lastCounter = static_cast<int>(view.continuityCounter());
    PesReader& pes = state->pes;
    if (pes.state != PesReader::State::kPayload || view.payloadStart() == kTsPacketBytes) {
      continue;
    }
    std::span<std::uint8_t> payload = view.payload();
    if (pes.bounded) {
      payload = payload.first(
          static_cast<std::size_t>(std::min<std::uint64_t>(payload.size(), pes.remaining)));
      pes.remaining -= payload.size();
      if (pes.remaining == 0) {
        pes.state = PesReader::State::kSkip;
      }
    }
    if (!payload.empty()) {
      sink.Payload(pid, payload, offset + i + prefixBytes + view.payloadStart());
    }
  }
  return i;
}

// Kept out of the loop above, whose registers it would otherwise take.
[[gnu::noinline]] void TransportStreamDemux::WholePacket(std::span<std::uint8_t> packet,
                                                         std::uint64_t offset, DemuxSink& sink) {
  const TransportPacketView view(packet.data() + prefixBytes_);
  packetOffset_ = offset;
  StartPayload(view, sink);
  const std::size_t payloadStart = prefixBytes_ + view.payloadStart();
  if (payloadStart < packetBytes_) {
    PayloadBytes(packet.subspan(payloadStart), offset + payloadStart, sink);
  }
  EndPacket(sink);
}

void TransportStreamDemux::PayloadBytes(std::span<std::uint8_t> bytes, std::uint64_t offset,
                                        DemuxSink& sink) {
  if (target_ == Target::kVideo) {
    VideoBytes(*state_, bytes, offset, sink);
    unitStart_ = false;
  } else if (target_ == Target::kTables) {
    if (tablePayload_.empty()) {
      tablePayloadOffset_ = offset;  // a packet's payload lies in one run of the file
    }
    tablePayload_.insert(tablePayload_.end(), bytes.begin(), bytes.end());
  }
}

bool TransportStreamDemux::HeaderComplete(DemuxSink& sink) {
  const std::uint8_t* h = head_.data() + prefixBytes_;
  switch (headStage_) {
    case 0: {
      if (h[0] != kSyncByte) {
        return false;
      }
      const unsigned control = (h[3] >> 4) & 0x3u;
      if (control == 0x2 || control == 0x3) {  // an adaptation field comes first
        headStage_ = 1;
        headNeed_ = prefixBytes_ + kTsHeaderBytes + 1;
        return true;
      }
      break;
    }
    case 1:
      headStage_ = 2;
      // A length past the packet's end leaves nothing for a payload.
      headNeed_ = std::min(packetBytes_, prefixBytes_ + kTsHeaderBytes + 1 + h[4]);
      if (headNeed_ > position_) {
        return true;
      }
      break;
    default:
      break;
  }
  headStage_ = 3;
  StartPayload(TransportPacketView(head_.data() + prefixBytes_), sink);
  return true;
}

void TransportStreamDemux::StartPayload(TransportPacketView packet, DemuxSink& sink) {
  target_ = Target::kNone;
  pid_ = packet.pid();
  unitStart_ = packet.payloadUnitStart();
  const bool transportError = packet.errorIndicator();
  const bool hasPayload = packet.hasPayload();
  const bool discontinuity = packet.discontinuity();
  state_ = pidStates_[pid_];
  ContainerSummary::Stream* known = pidStreams_[pid_];
  if (known != nullptr) {
    ++known->packets;
  }
  if (pid_ == kNullPid) {
    return;
  }
  if (state_ == nullptr) {
    // No table has named this PID yet: if one later names it video, say what went by unsearched.
    if (early_.empty()) {
      early_.resize(kPidCount);
    }
    early_[pid_].Add(packetOffset_);
    return;
  }
  PidState& state = *state_;
  if (transportError) {
    ++summary_.transportErrors;
    if (known != nullptr) {
      ++known->breaks;
    }
    if (state.video) {
      summary_.videoErrors.Add(packetOffset_);
    }
    BreakPid(state, sink);
    state.lastCounter = -1;
    return;
  }
  if (!hasPayload) {
    return;
  }
  const auto counter = static_cast<int>(packet.continuityCounter());
  if (state.lastCounter >= 0 && counter == state.lastCounter && !discontinuity) {
    return;  // a duplicate packet repeats the one before
  }
  if (state.lastCounter >= 0 && counter != ((state.lastCounter + 1) & 0x0F) && !discontinuity) {
    ++summary_.continuityBreaks;
    if (known != nullptr) {
      ++known->breaks;
    }
    if (state.video) {
      summary_.videoBreaks.Add(packetOffset_);
    }
    BreakPid(state, sink);
  } else if (discontinuity && state.video) {
    // The muxer says the stream jumps here, and no packet is missing: the detector cannot trust
    // an extension across it, but the PES packet goes on.
    sink.Break(pid_);
  }
  state.lastCounter = counter;
  if (packet.scrambling() != 0) {
    ++summary_.scrambledPackets;
    if (known != nullptr) {
      ++known->scrambled;
    }
    if (state.video) {
      summary_.videoScrambled.Add(packetOffset_);
    }
    BreakPid(state, sink);
    return;
  }
  if (state.tables) {
    target_ = Target::kTables;
    tablePayload_.clear();
  } else if (state.video) {
    target_ = Target::kVideo;
    PesReader& pes = state.pes;
    if (unitStart_) {
      if (pes.state == PesReader::State::kPayload && pes.bounded && pes.remaining > 0) {
        sink.Break(pid_);  // the packet before ended short of its length
      }
      pes.state = PesReader::State::kHeader;
      pes.have = 0;
    }
  }
}

void TransportStreamDemux::LoseSync(std::uint64_t offset, std::span<const std::uint8_t> kept,
                                    DemuxSink& sink) {
  if (summary_.syncLosses++ == 0) {
    summary_.firstSyncLoss = offset;
  }
  for (auto& [pid, state] : pids_) {
    pid_ = pid;
    BreakPid(state, sink);
    state.lastCounter = -1;  // packets of it may have gone by unseen
  }
  position_ = 0;
  headStage_ = 0;
  headNeed_ = prefixBytes_ + kTsHeaderBytes;
  target_ = Target::kNone;
  hunting_ = true;
  resumeAt_.reset();
  // The bytes of the packet seen so far (or the one that should have been 0x47) are lost.
  summary_.unsyncedBytes += kept.empty() ? 1 : kept.size();
  huntOffset_ = offset + 1;
  hunt_.assign(kept.begin() + (kept.empty() ? 0 : 1), kept.end());
}

std::size_t TransportStreamDemux::Hunt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t used = bytes.size();
  if (!resumeAt_) {
    // Candidates start in the bytes kept, then in `bytes`; `at` reads across the two.
    const std::size_t kept = hunt_.size();
    const std::size_t total = kept + bytes.size();
    const auto at = [&](std::size_t j) { return j < kept ? hunt_[j] : bytes[j - kept]; };
    const std::size_t runEnd = prefixBytes_ + (kSyncRunPackets - 1) * packetBytes_;
    std::size_t q = 0;
    for (; q + runEnd < total && !resumeAt_; ++q) {
      bool run = true;
      for (std::size_t k = 0; k < kSyncRunPackets && run; ++k) {
        run = at(q + prefixBytes_ + k * packetBytes_) == kSyncByte;
      }
      if (run) {
        // The packets that proved the run are passed over too: reading goes on at the packet
        // after them, wherever the pieces of the file were cut.
        resumeAt_ = huntOffset_ + q + kSyncRunPackets * packetBytes_;
      }
    }
    if (!resumeAt_) {
      // Too few bytes to tell from q on: keep them for the next call.
      std::vector<std::uint8_t> rest;
      rest.reserve(total - q);
      for (std::size_t j = q; j < total; ++j) {
        rest.push_back(at(j));
      }
      hunt_ = std::move(rest);
      huntOffset_ += q;
    }
  }
  if (resumeAt_ && *resumeAt_ < offset + bytes.size()) {
    used = static_cast<std::size_t>(*resumeAt_ - offset);
    resumeAt_.reset();
    hunting_ = false;
    hunt_.clear();
  }
  summary_.unsyncedBytes += used;
  return used;
}

void TransportStreamDemux::EndPacket(DemuxSink& sink) {
  if (target_ == Target::kTables) {
    // A table may name this very PID anew: keep hold of its state, not of a look-up.
    PidState& state = *state_;
    const std::optional<std::uint64_t> begun = state.sections.OpenFrom();
    if (begun && packetOffset_ - *begun > kMostSectionSpan) {
      state.sections.Reset();  // lost
    }
    const std::uint64_t bad = state.sections.badSections();
    std::optional<std::uint64_t> firstBad;  // of this packet's sections
    // Two pointers: the handler stays in std::function's own room, with no allocation a packet.
    struct Context {
      PidState* state;
      DemuxSink* sink;
      std::optional<std::uint64_t>* firstBad;
    } context{&state, &sink, &firstBad};
    state.sections.Take(tablePayload_, tablePayloadOffset_, unitStart_,
                        [this, &context](const GatheredSection& section) {
                          PidState& table = *context.state;
                          const StreamKey pid = table.pid;
                          if (!section.intact && !*context.firstBad) {
                            *context.firstBad = section.runs.front().offset;
                          }
                          const bool pmt = section.bytes[0] == kPmtTableId && pid != kPatPid;
                          if (section.intact) {
                            if (pmt && table.awaitingTable) {
                              table.awaitingTable = false;
                              --summary_.programsWithoutTable;
                            }
                            TableSection(section.bytes);
                          }
                          if (pmt) {
                            if (const auto copies = TableCopies::OfPmt(section, pid, only_)) {
                              context.sink->Copies(*copies);
                            }
                          }
                        });
    if (state.sections.badSections() > bad) {
      // Each at its first byte, as the patch names the tables it leaves alone.
      summary_.badTableSections.Add(firstBad.value_or(state.sections.lastBadFrom()),
                                    state.sections.badSections() - bad);
    }
  }
  position_ = 0;
  headStage_ = 0;
  headNeed_ = prefixBytes_ + kTsHeaderBytes;
  target_ = Target::kNone;
  tablePayload_.clear();
}

std::uint64_t TransportStreamDemux::OpenFrom() const {
  std::uint64_t from = UINT64_MAX;
  for (const PidState* state : programTables_) {
    if (const auto begun = state->sections.OpenFrom()) {
      from = std::min(from, *begun);
    }
  }
  // A packet of a table cut by the end of the piece: its payload is not gathered yet.
  if (target_ == Target::kTables && pid_ != kPatPid && !tablePayload_.empty()) {
    from = std::min(from, tablePayloadOffset_);
  }
  return from;
}

void TransportStreamDemux::DropLostSections(std::uint64_t reached) {
  // A packet that could still complete it starts no later than kMostSectionSpan after the
  // first byte (EndPacket() drops it otherwise), so it lies whole before `reached`: where the
  // pieces were cut does not change what is dropped.
  for (PidState* state : programTables_) {
    const std::optional<std::uint64_t> begun = state->sections.OpenFrom();
    if (begun && reached - *begun > kMostSectionSpan + packetBytes_) {
      state->sections.Reset();
    }
  }
}

void TransportStreamDemux::TableSection(std::span<const std::uint8_t> section) {
  for (const PatEntry& program : ParsePat(section)) {
    PidState& state = Pid(program.pmtPid);
    if (!state.video) {
      if (!state.tables) {
        state.awaitingTable = true;  // until a section of it passes its CRC
        ++summary_.programsWithoutTable;
        programTables_.push_back(&state);
      }
      state.tables = true;
    }
  }
  for (const PmtEntry& entry : ParsePmt(section)) {
    ContainerSummary::Stream& stream = Stream(entry.pid);
    stream.streamType = entry.streamType;
    stream.coding = {CodecOfStreamType(entry.streamType)};
    stream.selected = stream.Scannable() && (!only_ || *only_ == entry.pid);
    PidState& state = Pid(entry.pid);
    if (stream.selected && !state.tables) {
      state.video = true;
      if (!early_.empty() && early_[entry.pid & (kPidCount - 1)].count > 0) {
        const Unsearched& early = early_[entry.pid & (kPidCount - 1)];
        summary_.videoBeforeTable.Add(early.first, early.count);
        early_[entry.pid & (kPidCount - 1)] = {};
      }
    }
  }
}

void TransportStreamDemux::BreakPid(PidState& state, DemuxSink& sink) {
  if (state.tables) {
    state.sections.Reset();
  }
  if (state.video) {
    state.pes.state = PesReader::State::kWaitUnitStart;
    sink.Break(pid_);
  }
}

TransportStreamDemux::PidState& TransportStreamDemux::Pid(StreamKey pid) {
  PidState*& slot = pidStates_[pid & (kPidCount - 1)];
  if (slot == nullptr) {
    slot = &pids_[pid];  // a map's elements stay where they are
    slot->pid = pid;
  }
  return *slot;
}

ContainerSummary::Stream& TransportStreamDemux::Stream(StreamKey pid) {
  ContainerSummary::Stream*& slot = pidStreams_[pid & (kPidCount - 1)];
  if (slot == nullptr) {
    slot = &summary_.streams[pid];
  }
  return *slot;
}

void TransportStreamDemux::VideoBytes(PidState& state, std::span<std::uint8_t> bytes,
                                      std::uint64_t offset, DemuxSink& sink) {
  const StreamKey pid = pid_;
  PesReader& pes = state.pes;
  std::size_t i = 0;
  while (i < bytes.size()) {
    switch (pes.state) {
      case PesReader::State::kWaitUnitStart:
      case PesReader::State::kSkip:
        return;
      case PesReader::State::kHeader: {
        if (pes.have == pes.header.size()) {
          pes.state = PesReader::State::kSkip;
          sink.Break(pid);
          return;
        }
        // The header is judged on every byte of it these bytes hold: the parse reads no byte
        // past the header's end, so the bytes after it do not change the outcome.
        const std::size_t take = std::min(bytes.size() - i, pes.header.size() - pes.have);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), take,
                    pes.header.begin() + static_cast<std::ptrdiff_t>(pes.have));
        PesHeader header;
        const PesParse parse = ParsePesHeader(
            std::span<const std::uint8_t>(pes.header.data(), pes.have + take), header);
        if (parse == PesParse::kInvalid) {
          pes.state = PesReader::State::kSkip;
          sink.Break(pid);
          return;
        }
        if (parse == PesParse::kNeedMore || pes.have + take < header.headerBytes) {
          pes.have += take;
          i += take;
          break;
        }
        i += header.headerBytes - pes.have;
        pes.have = header.headerBytes;
        if (header.scrambled) {
          ++summary_.scrambledPackets;
          ++Stream(pid).scrambled;
          summary_.videoScrambled.Add(packetOffset_);
          pes.state = PesReader::State::kSkip;
          sink.Break(pid);
          return;
        }
        sink.PacketStart(pid, header.crcOfPrevious);
        pes.bounded = header.packetLength != 0;
        pes.remaining =
            pes.bounded ? kPesPrefixBytes + header.packetLength - header.headerBytes : 0;
        pes.state = PesReader::State::kPayload;
        break;
      }
      case PesReader::State::kPayload: {
        std::size_t count = bytes.size() - i;
        if (pes.bounded) {
          count = static_cast<std::size_t>(std::min<std::uint64_t>(count, pes.remaining));
          pes.remaining -= count;
        }
        if (count > 0) {
          sink.Payload(pid, bytes.subspan(i, count), offset + i);
        }
        i += count;
        if (pes.bounded && pes.remaining == 0) {
          pes.state = PesReader::State::kSkip;
        }
        break;
      }
    }
  }
}

}  // namespace stavrin
