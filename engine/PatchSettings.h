#pragma once
// The settings of the next or running patch job, shared between the host that writes them and
// the worker thread that reads them. Paths are 8-bit text of the system
// code page.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "container/IndicationCopy.h"
#include "format/mpeg2/ProfileLevel.h"

namespace stavrin {

struct PatchSettings {
  // Read by the job only while it opens its files: the host must not change them while a job
  // is starting (they are written before the worker exists).
  std::string sourcePath;
  std::string destPath;

  // Read afresh at every sequence extension, so a change during a job applies from the next one.
  std::atomic<std::int32_t> profileCode{kProfileMain};
  std::atomic<std::int32_t> levelCode{kLevelMain};
  // Whether MPEG-2 video is relabelled to the codes above: false when only an H.264 level was
  // given, and an MPEG-2 stream then refuses the patch. Read, like the paths, only while the job
  // opens its files.
  std::atomic<bool> relabelMpeg2{true};
  // The level H.264 streams are relabelled to: its level_idc as Table A-1 numbers it (1b: 9);
  // 0 when none was given, and an H.264 stream then refuses the patch.
  std::atomic<std::int32_t> h264Level{0};
  // The level HEVC streams are relabelled to: its general_level_idc (30 times the level); 0 when
  // none was given, and an HEVC stream then refuses the patch.
  std::atomic<std::int32_t> hevcLevel{0};
  // Video streams of a container given a level of their own instead of levelCode (-l auto
  // chooses each stream's on its own). Read, like the paths, only while the job opens its files.
  std::map<StreamKey, std::int32_t> streamLevelCodes;

  // In-place mode, else copy mode. The job takes the mode once, when it starts.
  std::atomic<bool> inPlace{false};

  // Set by the host to end the running job at the next safe point (never between the two bytes
  // of one sequence extension). The job never clears it: the host resets it before it starts a
  // job, so a stop asked for while a job is starting is not lost.
  std::atomic<bool> stopRequested{false};
};

}  // namespace stavrin
