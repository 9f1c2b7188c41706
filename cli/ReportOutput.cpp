#include "ReportOutput.h"

#include <cstdio>

#include "JsonWriter.h"
#include "StreamCheck.h"

namespace stavrin::cli {
namespace {

std::string Hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

void Line(std::string& out, const std::string& label, const std::string& value) {
  char head[32];
  std::snprintf(head, sizeof head, "  %-21s", label.c_str());
  out += head;
  out += value;
  out += '\n';
}

std::string Plural(std::uint64_t count, const char* noun) {
  return GroupDigits(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Verdict(const FitCheck& check) {
  if (!check.fits) {
    return "unknown (no limits known, or no picture format)";
  }
  if (*check.fits) {
    return "fits";
  }
  std::string text = "does not fit: ";
  for (std::size_t i = 0; i < check.problems.size(); ++i) {
    text += i ? "; " : "";
    text += check.problems[i];
  }
  return text;
}

void CheckJson(JsonWriter& json, const char* key, const std::optional<FitCheck>& check) {
  if (!check) {
    return;
  }
  json.Key(key);
  json.BeginObject();
  json.Key("name");
  json.String(check->name);
  json.Key("fits");
  if (check->fits) {
    json.Bool(*check->fits);
  } else {
    json.Null();
  }
  json.Key("problems");
  json.BeginArray();
  for (const std::string& problem : check->problems) {
    json.String(problem);
  }
  json.EndArray();
  json.EndObject();
}

}  // namespace

std::string GroupDigits(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  return grouped;
}

std::string FormatReportText(const StreamReport& report, const ReportChoice& choice) {
  std::string out = report.path + "\n";
  Line(out, "size", Plural(report.size, "byte"));
  Line(out, "start codes", GroupDigits(report.startCodes));
  Line(out, "sequence headers", GroupDigits(report.sequenceHeaders));
  Line(out, "sequence extensions", GroupDigits(report.sequenceExtensions));
  for (const auto& [indication, count] : report.profileAndLevelCounts) {
    const ProfileLevelName name = DecodeProfileAndLevel(indication);
    Line(out, "profile@level",
         Hex(indication) + "  " + name.Text() + (name.escape ? " (escape bit set)" : "") + "  " +
             Plural(count, "extension"));
  }
  if (const std::optional<PictureFormat> picture = report.Picture()) {
    Line(out, "picture",
         std::to_string(picture->width) + "x" + std::to_string(picture->height) + ", " +
             Decimal(picture->frameRate) + " fps, aspect " + report.AspectRatio() + ", " +
             ChromaFormatName(picture->chroma) + ", " +
             (report.firstExtension->progressive ? "progressive" : "interlaced"));
    Line(
        out, "bit rate",
        (picture->bitRate == 0 ? std::string("variable")
                               : Decimal(static_cast<double>(picture->bitRate) / 1e6) + " Mbit/s") +
            ", VBV buffer " + GroupDigits(picture->vbvBits) + " bits");
  }
  const StreamChecks checks = CheckStream(report, choice.profileCode, choice.levelCode);
  if (checks.declaredProfile) {
    Line(out, "declared profile",
         checks.declaredProfile->name + ": " + Verdict(*checks.declaredProfile));
    Line(out, "declared level", checks.declaredLevel->name + ": " + Verdict(*checks.declaredLevel));
  }
  if (checks.chosenProfile) {
    Line(out, "chosen profile", checks.chosenProfile->name + ": " + Verdict(*checks.chosenProfile));
  }
  if (checks.chosenLevel) {
    Line(out, "chosen level", checks.chosenLevel->name + ": " + Verdict(*checks.chosenLevel));
  }
  for (const std::string& warning : StreamWarnings(report)) {
    Line(out, "warning", warning);
  }
  return out;
}

void WriteReportJson(JsonWriter& json, const StreamReport& report, const ReportChoice& choice) {
  json.BeginObject();
  json.Key("path");
  json.String(report.path);
  json.Key("size");
  json.Number(report.size);
  json.Key("startCodes");
  json.Number(report.startCodes);
  json.Key("sequenceHeaders");
  json.Number(report.sequenceHeaders);
  json.Key("sequenceExtensions");
  json.Number(report.sequenceExtensions);
  json.Key("profileAndLevel");
  json.BeginArray();
  for (const auto& [indication, count] : report.profileAndLevelCounts) {
    const ProfileLevelName name = DecodeProfileAndLevel(indication);
    json.BeginObject();
    json.Key("indication");
    json.String(Hex(indication));
    json.Key("profile");
    json.String(name.profile);
    json.Key("level");
    json.String(name.level);
    json.Key("escape");
    json.Bool(name.escape);
    json.Key("extensions");
    json.Number(count);
    json.EndObject();
  }
  json.EndArray();
  json.Key("picture");
  if (const std::optional<PictureFormat> picture = report.Picture()) {
    json.BeginObject();
    json.Key("width");
    json.Number(std::uint64_t{picture->width});
    json.Key("height");
    json.Number(std::uint64_t{picture->height});
    json.Key("frameRate");
    json.Number(picture->frameRate);
    json.Key("aspectRatio");
    json.String(report.AspectRatio());
    json.Key("chromaFormat");
    json.String(ChromaFormatName(picture->chroma));
    json.Key("progressive");
    json.Bool(report.firstExtension->progressive);
    json.Key("bitRate");
    json.Number(picture->bitRate);
    json.Key("vbvBufferSize");
    json.Number(picture->vbvBits);
    json.EndObject();
  } else {
    json.Null();
  }
  const StreamChecks checks = CheckStream(report, choice.profileCode, choice.levelCode);
  CheckJson(json, "declaredProfile", checks.declaredProfile);
  CheckJson(json, "declaredLevel", checks.declaredLevel);
  CheckJson(json, "chosenProfile", checks.chosenProfile);
  CheckJson(json, "chosenLevel", checks.chosenLevel);
  json.Key("programStream");
  json.Bool(report.IsProgramStream());
  json.Key("transportPacketSize");
  json.Number(std::uint64_t{report.transportPacketSize});
  json.Key("warnings");
  json.BeginArray();
  for (const std::string& warning : StreamWarnings(report)) {
    json.String(warning);
  }
  json.EndArray();
  json.EndObject();
}

void WriteReportErrorJson(JsonWriter& json, const std::string& path, const std::string& error) {
  json.BeginObject();
  json.Key("path");
  json.String(path);
  json.Key("error");
  json.String(error);
  json.EndObject();
}

}  // namespace stavrin::cli
