#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace stavrin::cli {

void JsonWriter::Indent() {
  text_ += '\n';
  text_.append(firstInScope_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!firstInScope_.empty()) {
    if (!firstInScope_.back()) {
      text_ += ',';
    }
    firstInScope_.back() = false;
    Indent();
  }
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  text_ += bracket;
  firstInScope_.push_back(true);
}

void JsonWriter::Close(char bracket) {
  const bool empty = firstInScope_.back();
  firstInScope_.pop_back();
  if (!empty) {
    Indent();
  }
  text_ += bracket;
}

void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  Quote(key);
  text_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  Quote(value);
}

void JsonWriter::Quote(std::string_view value) {
  text_ += '"';
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        text_ += "\\\"";
        break;
      case '\\':
        text_ += "\\\\";
        break;
      case '\n':
        text_ += "\\n";
        break;
      case '\t':
        text_ += "\\t";
        break;
      case '\r':
        text_ += "\\r";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          text_ += escaped;
        } else {
          text_ += c;  // paths are passed through as their bytes
        }
    }
  }
  text_ += '"';
}

void JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    text_ += "null";
    return;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.6g", value);
  text_ += number;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  text_ += "null";
}

}  // namespace stavrin::cli
