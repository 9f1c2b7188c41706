#pragma once
// A minimal streaming JSON writer: enough for the report, with correct string escaping.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stavrin::cli {

class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key);
  void String(std::string_view value);
  void Number(std::uint64_t value);
  void Number(double value);
  void Bool(bool value);
  void Null();

  const std::string& Text() const { return text_; }

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  void Indent();
  void Quote(std::string_view value);

  std::string text_;
  std::vector<bool> firstInScope_;
  bool afterKey_ = false;
};

// False when `text` is not well-formed UTF-8: a JSON string shows it with U+FFFD in place of
// each bad byte, which names no file. A path field then has its bytes beside it, by HexBytes()
// (TextFormat.h).
bool Utf8Valid(std::string_view text);

}  // namespace stavrin::cli
