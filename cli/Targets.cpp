/*
 * Holds the table of destination presets and judges a surveyed stream against one of them.
 * Targets() builds the table once, as a function-local static, so FindTarget and TargetOptionNames
 * read it in the same order, and FindTarget's pointers stay valid for the rest of the run.
 * TargetIndication tries a target's indications in table order through JudgeLevel to pick the
 * value to write. UnmetRequirements first walks each surveyed picture format for chroma, size and
 * frame rate, and bit rate. It then passes the H.264 parameter sets to UnmetH264Requirements,
 * counts predicted pictures for intra-only targets, and finally judges the written level, with
 * AddOnce folding repeated findings into one.
 */
#include "Targets.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "TextFormat.h"
#include "format/h264/Profile.h"
#include "format/mpeg2/Conformance.h"

namespace stavrin::cli {
namespace {

// DVD-Video, from the DVD Forum's figures as dvd-hq.info and MPEG.org's DVD technical notes quote
// them (and as ffmpeg's -target ntsc-dvd / pal-dvd writes): MPEG-2 Main@Main, 4:2:0, these sizes
// at 29.97 frames per second (525 lines) or 25 (625 lines), a video bit rate of at most
// 9.8 Mbit/s.
constexpr std::array<std::uint8_t, 1> kDvdIndications{0x48};
// The order matters here: PicturesText groups only neighbouring entries with the same rate. So the
// four 30000/1001 sizes read "720x480, 704x480, 352x480 or 352x240 at 29.97 fps", and the 25 fps
// sizes form a second group.
constexpr std::array<TargetPicture, 8> kDvdPictures{{
    {720, 480, 30000, 1001},
    {704, 480, 30000, 1001},
    {352, 480, 30000, 1001},
    {352, 240, 30000, 1001},
    {720, 576, 25, 1},
    {704, 576, 25, 1},
    {352, 576, 25, 1},
    {352, 288, 25, 1},
}};

// Sony's XDCAM HD422, as Sony describes it publicly: MPEG-2 4:2:2@High at 50 Mbit/s, 1920x1080
// or 1280x720.
constexpr std::array<std::uint8_t, 1> kXdcamIndications{0x82};
// These entries leave the rate at 0/0. Matches therefore accepts either size at any frame rate, or
// at none, and PicturesText prints them with no rate.
constexpr std::array<TargetPicture, 2> kXdcamPictures{{{1920, 1080}, {1280, 720}}};
// An exact rate the target records rather than a ceiling: UnmetRequirements wants the stream's
// stated rate to equal one of these.
constexpr std::array<std::uint64_t, 1> kXdcamBitRates{50'000'000};

// D-10 (SMPTE 356M, Sony's IMX): MPEG-2 4:2:2@Main, intra-coded pictures only, 720x608 at 25
// frames per second or 720x512 at 29.97 (the coded frame with its vertical interval lines), at
// 30, 40 or 50 Mbit/s.
constexpr std::array<std::uint8_t, 1> kD10Indications{0x85};
constexpr std::array<TargetPicture, 2> kD10Pictures{{{720, 608, 25, 1}, {720, 512, 30000, 1001}}};
// The stream's stated rate must equal one of the three exactly. The list is also printed as "30,
// 40 or 50 Mbit/s".
constexpr std::array<std::uint64_t, 3> kD10BitRates{30'000'000, 40'000'000, 50'000'000};

// ATSC digital television, A/53-4 (its video system characteristics): MPEG-2 Main@High, 4:2:0,
// a bit rate of at most 19.4 Mbit/s.
constexpr std::array<std::uint8_t, 1> kAtscIndications{0x44};

// Blu-ray Disc, from the Blu-ray Disc Association's white paper on the BD-ROM audio visual
// application format: MPEG-2 Main@Main or Main@High, or H.264 Main or High profile up to level
// 4.1 (written as 4.1, the label authoring programs look for), 4:2:0, a video bit rate of at most
// 40 Mbit/s.
constexpr std::array<std::uint8_t, 2> kBluRayIndications{0x48, 0x44};
constexpr std::array<std::uint8_t, 2> kBluRayH264Profiles{77, 100};
constexpr std::uint8_t kBluRayH264Level = 41;

// Only one bit is set, at the position given by ChromaFormat::k422's value.
constexpr ChromaFormats kOnly422{1u << static_cast<unsigned>(ChromaFormat::k422)};

// %g drops trailing zeros, so 9'800'000 reads "9.8 Mbit/s" and 50'000'000 reads "50 Mbit/s".
std::string Megabits(std::uint64_t bitsPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Mbit/s", static_cast<double>(bitsPerSecond) / 1e6);
  return text;
}

std::string RateText(std::uint32_t numerator, std::uint32_t denominator) {
  char text[32];
  // %.4g keeps four significant digits: 30000/1001 = 29.97002… prints "29.97 fps", and 25/1 prints
  // "25 fps".
  std::snprintf(text, sizeof text, "%.4g fps", static_cast<double>(numerator) / denominator);
  return text;
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The size must match exactly. A table rate of 0 accepts any rate; otherwise the stream must state
// one. The fractions are compared by cross-multiplying in 64 bits, so 60000/2002 matches
// 30000/1001 and no 32-bit product can overflow.
bool Matches(const TargetPicture& allowed, const PictureFormat& picture) {
  if (allowed.width != picture.width || allowed.height != picture.height) {
    return false;
  }
  if (allowed.rateNumerator == 0) {
    return true;
  }
  return picture.frameRate &&
         std::uint64_t{picture.frameRate->numerator} * allowed.rateDenominator ==
             std::uint64_t{allowed.rateNumerator} * picture.frameRate->denominator;
}

// "a, b or c"
std::string ListText(const std::vector<std::string>& items) {
  // Zero or one item gets no "or": an empty list gives "", and one item gives itself.
  if (items.size() < 2) {
    return Joined(items, "");
  }
  // For {a, b, c}, a and b are joined with ", " and then " or c" is appended, giving "a, b or c".
  return Joined({items.begin(), items.end() - 1}, ", ") + " or " + items.back();
}

// "720x480 or 704x480 at 29.97 fps; 720x576 at 25 fps", or "1920x1080 or 1280x720": sizes
// of one frame rate together.
std::string PicturesText(std::span<const TargetPicture> pictures) {
  std::vector<std::string> groups;
  std::vector<std::string> sizes;
  // Sizes build up until the next entry's rate differs or the list ends. They are then closed as
  // one group, with " at <rate>" unless the rate is 0/0. The same rate split by a different one
  // yields two groups.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    sizes.push_back(SizeText(pictures[i].width, pictures[i].height));
    // The || short-circuits on `last`, so pictures[i + 1] is never read past the end.
    const bool last = i + 1 == pictures.size();
    if (last || pictures[i + 1].rateNumerator != pictures[i].rateNumerator ||
        pictures[i + 1].rateDenominator != pictures[i].rateDenominator) {
      groups.push_back(ListText(sizes) + (pictures[i].rateNumerator == 0
                                              ? ""
                                              : " at " + RateText(pictures[i].rateNumerator,
                                                                  pictures[i].rateDenominator)));
      sizes.clear();
    }
  }
  return Joined(groups, "; ");
}

std::string PictureText(const PictureFormat& picture) {
  return SizeText(picture.width, picture.height) +
         (picture.frameRate
              ? " at " + RateText(picture.frameRate->numerator, picture.frameRate->denominator)
              : std::string(" at an unknown frame rate"));
}

// Names come out in the fixed order 4:2:0, 4:2:2, 4:4:4, whatever the order of the bits.
std::string ChromaText(ChromaFormats formats) {
  std::vector<std::string> names;
  for (const ChromaFormat chroma : {ChromaFormat::k420, ChromaFormat::k422, ChromaFormat::k444}) {
    if (formats.Allows(chroma)) {
      names.push_back(ChromaFormatName(chroma));
    }
  }
  return ListText(names);
}

// A linear search keeps first-seen order and drops exact duplicates. Many picture formats or SPSs
// failing the same way therefore yield one line.
void AddOnce(std::vector<std::string>& list, std::string item) {
  for (const std::string& kept : list) {
    if (kept == item) {
      return;
    }
  }
  list.push_back(std::move(item));
}

// The largest bit rate an SPS's hypothetical reference decoders state (NAL or VCL), if any.
std::optional<std::uint64_t> HrdBitRate(const H264SpsFields& sps) {
  // This stays empty when neither HRD is present, so the caller can tell "not stated" from a
  // stated rate. With both present the larger wins: NAL 25 Mbit/s and VCL 20 Mbit/s give 25
  // Mbit/s.
  std::optional<std::uint64_t> rate;
  for (const std::optional<H264Hrd>& hrd : {sps.nalHrd, sps.vclHrd}) {
    if (hrd) {
      rate = std::max(rate.value_or(0), hrd->bitRate);
    }
  }
  return rate;
}

// idc 0 has no ChromaFormat name here, so it is worded separately; every other value is cast as it
// stands.
std::string H264ChromaText(std::uint32_t chromaFormatIdc) {
  return chromaFormatIdc == 0 ? "4:0:0 (monochrome)"
                              : ChromaFormatName(static_cast<ChromaFormat>(chromaFormatIdc));
}

void UnmetH264Requirements(const Target& target, const StreamSurvey& survey,
                           std::vector<std::string>& unmet, std::vector<std::string>* notes) {
  for (const auto& [indication, sps] : survey.parameterSetFields()) {
    // A target that takes no H.264 rejects the codec outright: one message, then a return before
    // any further SPS is examined.
    if (const std::optional<std::string> alone = TakesNoH264(target)) {
      AddOnce(unmet, *alone);
      return;
    }
    if (std::find(target.h264Profiles.begin(), target.h264Profiles.end(), sps.profileIdc) ==
        target.h264Profiles.end()) {
      std::vector<std::string> names;
      for (const std::uint8_t profile : target.h264Profiles) {
        names.push_back(H264ProfileName(profile, 0));
      }
      AddOnce(unmet, H264ProfileName(sps.profileIdc, sps.constraints) +
                         " profile: " + target.title + " takes " + ListText(names));
    }
    // The first test keeps values above 3 away from the ChromaFormat cast inside Allows.
    if (sps.chromaFormatIdc > 3 ||
        !target.chroma.Allows(static_cast<ChromaFormat>(sps.chromaFormatIdc))) {
      AddOnce(unmet, H264ChromaText(sps.chromaFormatIdc) + " chroma: " + target.title + " takes " +
                         ChromaText(target.chroma) + " only");
    }
    // The H.264 bit rate is checked only against a ceiling; a target's exact bitRates list is not
    // applied to H.264.
    if (target.maxBitRate == 0) {
      continue;
    }
    const std::string needs = "at most " + Megabits(target.maxBitRate);
    // A stated HRD rate above the ceiling is a finding. An SPS with no HRD only produces a note,
    // and only when the caller passed `notes`.
    if (const std::optional<std::uint64_t> rate = HrdBitRate(sps)) {
      if (*rate > target.maxBitRate) {
        AddOnce(unmet,
                "an HRD bit rate of " + Megabits(*rate) + ": " + target.title + " takes " + needs);
      }
    } else if (notes != nullptr) {
      AddOnce(*notes, std::string("the SPS states no HRD bit rate: not judged against ") +
                          target.title + "'s " + needs);
    }
  }
}

}  // namespace

// Initializers follow Target's field order. Entries that give no H.264 fields keep h264Level 0, so
// Blu-ray is the only entry that accepts H.264. A zero maxBitRate with a bitRates list means exact
// rates govern instead of a ceiling.
const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"dvd", "DVD-Video", kDvdIndications, kOnly420, kDvdPictures, 9'800'000, {}, false},
      {"xdcam-hd422", "XDCAM HD422", kXdcamIndications, kOnly422, kXdcamPictures, 0, kXdcamBitRates,
       false},
      {"d10", "D-10", kD10Indications, kOnly422, kD10Pictures, 0, kD10BitRates, true},
      {"atsc", "ATSC", kAtscIndications, kOnly420, {}, 19'400'000, {}, false},
      {"bluray",
       "Blu-ray",
       kBluRayIndications,
       kOnly420,
       {},
       40'000'000,
       {},
       false,
       kBluRayH264Profiles,
       kBluRayH264Level},
  };
  return targets;
}

// Exact, case-sensitive comparison with each name in the table. Returns nullptr when none matches.
const Target* FindTarget(const std::string& name) {
  for (const Target& target : Targets()) {
    if (name == target.name) {
      return &target;
    }
  }
  return nullptr;
}

std::vector<std::string> TargetOptionNames() {
  std::vector<std::string> names;
  for (const Target& target : Targets()) {
    names.emplace_back(target.name);
  }
  return names;
}

// h264Level doubles as the flag for H.264: any nonzero level means the target takes it.
std::optional<std::string> TakesNoH264(const Target& target) {
  if (target.h264Level != 0) {
    return std::nullopt;
  }
  return std::string("H.264 video: ") + target.title + " takes MPEG-2 video alone";
}

std::string TargetNames() {
  return Joined(TargetOptionNames(), " | ");
}

// The first indication in table order whose level JudgeLevel says every picture format fits wins.
// With no survey, no formats, or no fit, the last entry is returned; for Blu-ray that means its
// second value.
std::uint8_t TargetIndication(const Target& target, const StreamSurvey* survey) {
  if (survey != nullptr && !survey->formats().empty()) {
    std::vector<PictureFormat> pictures;
    for (const StreamSurvey::Format& format : survey->formats()) {
      pictures.push_back(format.picture);
    }
    for (const std::uint8_t indication : target.indications) {
      if (JudgeLevel(indication, pictures).verdict == Judgement::Verdict::kFits) {
        return indication;
      }
    }
  }
  return target.indications.back();
}

std::vector<std::string> UnmetRequirements(const Target& target, const StreamSurvey& survey,
                                           std::optional<std::uint8_t> written,
                                           std::vector<std::string>* notes) {
  std::vector<std::string> unmet;
  std::vector<PictureFormat> pictures;
  for (const StreamSurvey::Format& format : survey.formats()) {
    const PictureFormat& picture = format.picture;
    pictures.push_back(picture);
    if (!target.chroma.Allows(picture.chroma)) {
      AddOnce(unmet, std::string(ChromaFormatName(picture.chroma)) + " chroma: " + target.title +
                         " takes " + ChromaText(target.chroma) + " only");
    }
    // An empty span means any size, so ATSC and Blu-ray skip this check.
    if (!target.pictures.empty()) {
      bool allowed = false;
      for (const TargetPicture& size : target.pictures) {
        allowed = allowed || Matches(size, picture);
      }
      if (!allowed) {
        AddOnce(unmet, PictureText(picture) + ": " + target.title + " takes " +
                           PicturesText(target.pictures));
      }
    }
    // `allowed` starts true only when there is no exact list; with a list, one exact match is
    // needed. The ceiling, if any, must then hold too, and a format that states no rate fails it.
    if (target.maxBitRate != 0 || !target.bitRates.empty()) {
      std::vector<std::string> rates;
      bool allowed = target.bitRates.empty();
      for (const std::uint64_t rate : target.bitRates) {
        // Every rate but the last is written as a bare whole number of megabits. For D-10, index 2
        // of 3 takes Megabits, giving "30, 40 or 50 Mbit/s".
        rates.push_back(rates.size() + 1 == target.bitRates.size()
                            ? Megabits(rate)
                            : std::to_string(rate / 1'000'000));
        allowed = allowed || (picture.bitRate && *picture.bitRate == rate);
      }
      allowed = allowed && (target.maxBitRate == 0 ||
                            (picture.bitRate && *picture.bitRate <= target.maxBitRate));
      // "at most 9.8 Mbit/s", "30, 40 or 50 Mbit/s"
      const std::string needs =
          rates.empty() ? "at most " + Megabits(target.maxBitRate) : ListText(rates);
      // An unstated rate reaches this note only when the target sets a ceiling and no list. With a
      // list, it falls through to the else branch as "a variable bit rate".
      if (!picture.bitRate && target.bitRates.empty()) {
        // A stream that does not state its rate may well keep under the most: nothing to find.
        if (notes != nullptr) {
          AddOnce(*notes,
                  std::string("the bit rate is not stated (variable): not judged against ") +
                      target.title + "'s " + needs);
        }
      } else if (!allowed) {
        AddOnce(unmet, (picture.bitRate ? "a bit rate of " + Megabits(*picture.bitRate)
                                        : std::string("a variable bit rate")) +
                           ": " + target.title + " takes " + needs);
      }
    }
  }
  // The H.264 findings are appended after every MPEG-2 format's findings, in the same list.
  UnmetH264Requirements(target, survey, unmet, notes);
  if (target.intraOnly) {
    const auto& types = survey.pictureCodingTypes();
    // The counts are indexed by picture_coding_type, so 2 and 3 are P and B. For example, P 10 and
    // B 20 give "30 predicted pictures (P 10, B 20)".
    const std::uint64_t predicted = types[2] + types[3];
    if (predicted > 0) {
      unmet.push_back(Plural(predicted, "predicted picture") + " (P " + GroupDigits(types[2]) +
                      ", B " + GroupDigits(types[3]) + "): " + target.title +
                      " takes intra-coded pictures only");
    }
  }
  // The level is judged only when the caller gives the written indication. Each problem JudgeLevel
  // reports becomes its own line, prefixed with that level's name.
  if (written) {
    const Judgement level = JudgeLevel(*written, pictures);
    if (level.verdict == Judgement::Verdict::kDoesNotFit) {
      for (const std::string& problem : level.problems) {
        unmet.push_back(std::string(DecodeProfileAndLevel(*written).LevelName()) +
                        " level: " + problem);
      }
    }
  }
  return unmet;
}

}  // namespace stavrin::cli
