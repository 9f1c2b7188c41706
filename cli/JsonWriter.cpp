/*
 * Builds JSON text in one string. Each Begin/End pair pushes and pops a scope on firstInScope_,
 * and BeforeValue puts the comma and the newline with indentation before every item of a scope.
 * Key sets afterKey_ so that the value after it goes on the same line, after ": ". Callers must
 * pair every Begin with an End and follow each Key with exactly one value; none of this is
 * checked. Quote escapes strings and puts U+FFFD in place of bytes that are not well-formed UTF-8.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace stavrin::cli {

void JsonWriter::Indent() {
  text_ += '\n';
  // Two spaces for each open scope.
  text_.append(firstInScope_.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
  // The value after a key shares its line and takes no comma.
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
  // A scope with nothing in it closes on the same line, giving "[]" or "{}".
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

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t Utf8SequenceLength(std::string_view text) {
  // Requires non-empty text; both callers pass a substring starting before the end. Lead bytes
  // 0xC0, 0xC1 and those above 0xF4 can only start overlong or out-of-range sequences, so they
  // fall to the final else.
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) {
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte & 0x3Fu);
  }
  // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to
  // 0xD800, a surrogate; F4 90 80 80 decodes to 0x110000, above 0x10FFFF.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

}  // namespace

bool Utf8Valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

void JsonWriter::Quote(std::string_view value) {
  text_ += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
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
      default: {
        const std::size_t length = Utf8SequenceLength(value.substr(i));
        if (length == 0) {
          // A byte of a name that is not UTF-8 (a JSON text must be): the replacement character.
          // The exact bytes go beside it (see Utf8Valid()).
          text_ += "\\ufffd";
        } else if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          text_ += escaped;
        } else {
          // A well-formed sequence is copied whole and skipped past in one step.
          text_.append(value.substr(i, length));
          i += length;
          continue;
        }
      }
    }
    ++i;
  }
  text_ += '"';
}

void JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::Number(double value) {
  BeforeValue();
  // NaN and infinities have no JSON form.
  if (!std::isfinite(value)) {
    text_ += "null";
    return;
  }
  char number[32];
  // Six significant digits: 1234567.0 is written as 1.23457e+06.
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
