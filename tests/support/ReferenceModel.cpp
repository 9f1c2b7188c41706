/*
 * A byte-at-a-time reference for the scan and the job: ScanBytewise runs the start-code detector
 * and reports each byte and edit to a channel. ActionChannel turns these into offset-tagged
 * scanner actions for ModelScan, and JobChannel turns them into output bytes, patch counts,
 * written offsets and progress calls for ModelJob. A channel's consumed count is its only
 * position, and each offset it records is consumed - 1, the byte just read.
 */
#include "ReferenceModel.h"

#include <cstdio>
#include <ostream>

#include "JobMessages.h"

namespace stavrin::testing {
namespace {

constexpr std::uint64_t kProgressInterval = ui::kProgressIntervalBytes;

// The scan, one byte at a time. `Channel` supplies Next(byte&) -> bool (false at the end of
// input), Echo(byte), Put(byte) and Refuse(); the codes are read at each patch through the
// two callables, as the dialog may change them between patches.
template <typename Channel>
void ScanBytewise(Channel& channel, std::int32_t profileCode, std::int32_t levelCode,
                  ScanModelResult& state) {
  using Stage = Mpeg2Scanner::Stage;
  // Counts trailing zeros, up to two; further zeros keep kTwoZeros, so 00 00 00 01 completes a
  // start code too.
  PrefixState prefix = PrefixState::kNoZero;
  auto finish = [&](Stage stage) {
    state.stage = stage;
    state.prefix = prefix;
  };
  for (;;) {
    std::uint8_t b = 0;
    if (!channel.Next(b))
      return finish(Stage::kDetecting);
    channel.Echo(b);
    bool complete = false;
    switch (prefix) {
      case PrefixState::kNoZero:
        prefix = b == 0x00 ? PrefixState::kOneZero : PrefixState::kNoZero;
        break;
      case PrefixState::kOneZero:
        prefix = b == 0x00 ? PrefixState::kTwoZeros : PrefixState::kNoZero;
        break;
      case PrefixState::kTwoZeros:
        complete = b == 0x01;
        prefix = b == 0x00 ? PrefixState::kTwoZeros : PrefixState::kNoZero;
        break;
    }
    if (!complete)
      continue;

    // The value byte bypasses the detector, so 00 00 01 00 00 01 yields one start code: the fourth
    // byte is taken as the value, leaving only 00 01 behind.
    std::uint8_t value = 0;
    if (!channel.Next(value))
      return finish(Stage::kAwaitValue);
    channel.Echo(value);
    channel.StartCode(value);
    // A pack start code ends the scan at its value byte.
    if (value == 0xBA) {
      channel.Refuse();
      state.refused = true;
      return finish(Stage::kDetecting);
    }
    if (value != 0xB5)
      continue;

    std::uint8_t m = 0;
    if (!channel.Next(m))
      return finish(Stage::kAwaitExtensionId);
    // Other identifiers pass through unchanged, and this byte also bypasses the detector.
    if ((m & 0xF0) != 0x10) {
      channel.Echo(m);
      continue;
    }
    // The identifier is replaced whole by 0x10 | profileCode's low byte, dropping its own low
    // nibble; the Put stands in for its echo.
    channel.Put(
        static_cast<std::uint8_t>(0x10u | (static_cast<std::uint32_t>(profileCode) & 0xFFu)));
    std::uint8_t n = 0;
    // Input ending here leaves the identifier edited and the level byte untouched.
    if (!channel.Next(n))
      return finish(Stage::kAwaitLevelByte);
    // The code's low nibble becomes the high nibble and n keeps its low one: levelCode 6 with n
    // 0x4A gives 0x6A.
    channel.Put(static_cast<std::uint8_t>(((static_cast<std::uint32_t>(levelCode) << 4) & 0xFFu) |
                                          (n & 0x0Fu)));
  }
}

struct ActionChannel {
  std::span<const std::uint8_t> source;
  std::uint64_t consumed = 0;
  std::vector<ModelAction>* actions;
  bool startCodes = false;
  bool Next(std::uint8_t& b) {
    if (consumed >= source.size())
      return false;
    b = source[static_cast<std::size_t>(consumed++)];
    return true;
  }
  void Echo(std::uint8_t) {}
  void StartCode(std::uint8_t value) {
    if (startCodes)
      actions->push_back({ScanAction::kStartCode, value, consumed - 1});
  }
  bool firstOfPair = true;
  // Edits alternate first and last, each at the offset of the byte it replaces.
  void Put(std::uint8_t v) {
    actions->push_back(
        {firstOfPair ? ScanAction::kFirstEdit : ScanAction::kLastEdit, v, consumed - 1});
    firstOfPair = !firstOfPair;
  }
  void Refuse() { actions->push_back({ScanAction::kRefuse, 0xBA, consumed - 1}); }
};

struct JobChannel {
  std::span<const std::uint8_t> source;
  bool inPlace;
  std::int64_t sourceSize;
  JobModelResult* result;
  std::uint64_t consumed = 0;
  bool firstOfPair = true;

  bool Next(std::uint8_t& b) {
    if (consumed >= source.size())
      return false;
    b = source[static_cast<std::size_t>(consumed)];
    // r is taken before the increment, so progress comes as byte k * interval is read, with its
    // 1-based count's share of the size: byte 524289 of 1048576 gives 50. A size of 0 or less
    // gives none.
    const std::uint64_t r = consumed % kProgressInterval;
    ++consumed;
    if (r == 0 && sourceSize > 0) {
      const std::int64_t q = static_cast<std::int64_t>(consumed) * 100 / sourceSize;
      result->calls.push_back(HostCall::Progress(static_cast<std::int32_t>(q)));
    }
    return true;
  }
  // In place the output already holds the source.
  void Echo(std::uint8_t b) {
    if (!inPlace)
      result->output.push_back(b);
  }
  void Put(std::uint8_t v) {
    // Counted at the first edit, so a patch cut off before its level byte still counts.
    if (firstOfPair)
      ++result->extensionsPatched;
    firstOfPair = !firstOfPair;
    if (inPlace) {
      result->output[static_cast<std::size_t>(consumed - 1)] = v;
      result->writtenOffsets.push_back(consumed - 1);
    } else {
      result->output.push_back(v);
    }
  }
  void StartCode(std::uint8_t) {}
  void Refuse() { result->calls.push_back(HostCall::Message(messages::kProgramStream)); }
};

}  // namespace

ScanModelResult ModelScan(std::span<const std::uint8_t> source, std::int32_t profileCode,
                          std::int32_t levelCode, bool withStartCodes) {
  ScanModelResult result;
  ActionChannel channel{source, 0, &result.actions, withStartCodes, true};
  ScanBytewise(channel, profileCode, levelCode, result);
  result.consumed = channel.consumed;
  return result;
}

JobModelResult ModelJob(const JobModelInput& input) {
  JobModelResult result;
  if (input.inPlace)
    result.output.assign(input.source.begin(), input.source.end());
  const std::int64_t size =
      input.sourceSize.value_or(static_cast<std::int64_t>(input.source.size()));
  JobChannel channel{input.source, input.inPlace, size, &result};
  ScanModelResult scan;
  ScanBytewise(channel, input.profileCode, input.levelCode, scan);
  result.bytesConsumed = channel.consumed;
  // A refusal skips Progress(100); the done status follows either way.
  if (scan.refused) {
    result.end = JobEnd::kProgramStreamRefused;
  } else {
    result.end = JobEnd::kCompleted;
    result.calls.push_back(HostCall::Progress(100));
  }
  result.calls.push_back(HostCall::Status(DoneText(input.elapsedSeconds)));
  return result;
}

std::string DoneText(std::uint32_t seconds) {
  return "Done!  [elapsed: " + std::to_string(seconds) + " sec]";
}

std::string FormatMessage(const char* format, const std::string& path) {
  std::string text = format;
  // Only the first "%s" is replaced; without one the text is returned unchanged.
  const auto at = text.find("%s");
  if (at != std::string::npos)
    text.replace(at, 2, path);
  return text;
}

void PrintTo(const HostCall& call, std::ostream* os) {
  switch (call.kind) {
    case HostCall::kStatus:
      *os << "ShowStatus(\"" << call.text << "\")";
      break;
    case HostCall::kProgress:
      *os << "SetProgress(" << call.percent << ")";
      break;
    case HostCall::kMessage:
      *os << "ShowMessage(\"" << call.text << "\", \"" << call.caption << "\", " << call.style
          << ")";
      break;
  }
}

}  // namespace stavrin::testing
