/*
 * Writes and reads the undo journal text. ChangesOf turns the patch's byte edits into changes,
 * JournalBlockText formats one block, and JournalWriter appends blocks under a mutex, syncing each
 * to disk before Record returns. The calls must come in the order Open, any number of Record
 * calls, then Close. ParseJournal reads the text line by line, checks the first line, the
 * announced counts and the "end" line, and decides which Ending applies. Paths are escaped with
 * %XX, so a path, spaces and all, can run to the end of its line.
 */
#include "Journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace stavrin {
namespace {

constexpr std::string_view kFileWord = "file ";

constexpr std::string_view kExplanation =
    "# Undo with: stavrin --undo THIS-FILE\n"
    "# file SIZE DEVICE:INODE CHANGES PATH, then one line per change: OFFSET OLD-BYTES NEW-BYTES\n"
    "# (hex); \"end\" once the run is over\n";

// Escaping '%' itself keeps unescaping unambiguous; newline and carriage return are below 0x20, so
// a path never breaks its line. For example, "a%b" becomes "a%25b".
bool PathByteNeedsEscape(unsigned char byte) {
  return byte == '%' || byte < 0x20 || byte > 0x7E;
}

std::string EscapePath(const std::string& path) {
  std::string text;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (PathByteNeedsEscape(byte)) {
      char escaped[4];
      // Four chars hold '%', two hex digits and the terminator; byte 0x0A gives "%0A".
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Each '%' must be followed by two hex digits in either case. Other bytes are taken as they stand,
// even ones the writer would have escaped.
std::optional<std::string> UnescapePath(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    // For '%' at index i, both digits must lie before the end; "ab%4" is refused.
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

std::string HexText(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    char digits[3];
    // Two lowercase digits per byte: {0x14, 0x48} gives "1448".
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
  // An empty or odd-length word is refused, so every change has at least one byte.
  if (text.empty() || text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// Accepts only unsigned decimal digits that fill the whole text; a sign, a space or a value above
// 2^64-1 gives nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Splits off the text up to the next space; nullopt when there is none.
std::optional<std::string_view> NextWord(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view word = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return word;
}

// A file line, and in version 2 the count of changes it announces.
std::optional<JournalFile> ParseFileLine(std::string_view rest, bool counted,
                                         std::uint64_t& announced) {
  // Words are taken in order (size, identity, then the count in version 2), and the whole
  // remainder is the path, spaces included. "7340032 2049:1835021 2 /media/clips/take 1.m2v" gives
  // the path "/media/clips/take 1.m2v".
  const std::optional<std::string_view> sizeWord = NextWord(rest);
  const std::optional<std::string_view> identityWord = NextWord(rest);
  if (!sizeWord || !identityWord) {
    return std::nullopt;
  }
  if (counted) {
    const std::optional<std::string_view> countWord = NextWord(rest);
    const std::optional<std::uint64_t> count = countWord ? ParseNumber(*countWord) : std::nullopt;
    if (!count) {
      return std::nullopt;
    }
    announced = *count;
  }
  const std::size_t colon = identityWord->find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> size = ParseNumber(*sizeWord);
  const std::optional<std::uint64_t> volume = ParseNumber(identityWord->substr(0, colon));
  const std::optional<std::uint64_t> index = ParseNumber(identityWord->substr(colon + 1));
  const std::optional<std::string> path = UnescapePath(rest);
  // An empty path is refused, as the undo could not open it.
  if (!size || !volume || !index || !path || path->empty()) {
    return std::nullopt;
  }
  JournalFile file;
  file.path = *path;
  file.size = *size;
  file.identity = {*volume, *index};
  return file;
}

std::optional<JournalChange> ParseChangeLine(std::string_view rest) {
  const std::optional<std::string_view> offsetWord = NextWord(rest);
  const std::optional<std::string_view> beforeWord = NextWord(rest);
  if (!offsetWord || !beforeWord) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> offset = ParseNumber(*offsetWord);
  std::optional<std::vector<std::uint8_t>> before = ParseHex(*beforeWord);
  std::optional<std::vector<std::uint8_t>> after = ParseHex(rest);
  // The bytes before and after must have the same length, and the end offset must not wrap past
  // 2^64.
  if (!offset || !before || !after || before->size() != after->size() ||
      *offset + before->size() < *offset) {
    return std::nullopt;
  }
  return JournalChange{*offset, std::move(*before), std::move(*after)};
}

}  // namespace

// Within each group, a run collects bytes whose offsets follow one another. A run is kept when any
// of its bytes differs, so an unchanged byte inside a kept run is recorded too. Edits 1412:
// 0x14->0x18 and 1413: 0x48->0x5b give one change "1412 1448 185b".
std::vector<JournalChange> ChangesOf(const EditGroups& edits, const std::vector<ByteEdit>& tables) {
  std::vector<JournalChange> changes;
  for (std::size_t g = 0; g < edits.size(); ++g) {
    const std::span<const ByteEdit> group = edits[g];
    for (std::size_t i = 0; i < group.size();) {
      JournalChange run{group[i].offset, {}, {}};
      bool changed = false;
      // On entry the run is empty, so its first byte always matches and i always advances.
      for (; i < group.size() && group[i].offset == run.offset + run.before.size(); ++i) {
        run.before.push_back(group[i].old);
        run.after.push_back(group[i].value);
        changed = changed || group[i].value != group[i].old;
      }
      if (changed) {
        changes.push_back(std::move(run));
      }
    }
  }
  // The table bytes of one group come in order: neighbours (the CRC's four) make one change.
  bool joins = false;  // the change last added is a table's, and may grow
  for (const ByteEdit& byte : tables) {
    if (byte.value == byte.old) {
      joins = false;
      continue;
    }
    JournalChange* last = joins ? &changes.back() : nullptr;
    // Changed CRC bytes at 100 to 103 arrive one by one and grow a single four-byte change at 100.
    if (last != nullptr && last->offset + last->before.size() == byte.offset) {
      last->before.push_back(byte.old);
      last->after.push_back(byte.value);
    } else {
      changes.push_back({byte.offset, {byte.old}, {byte.value}});
    }
    joins = true;
  }
  return changes;
}

std::string JournalBlockText(const JournalFile& file) {
  // The count written here is what version 2 parsing holds each block to.
  std::string text = std::string(kFileWord) + std::to_string(file.size) + ' ' +
                     std::to_string(file.identity.volume) + ':' +
                     std::to_string(file.identity.index) + ' ' +
                     std::to_string(file.changes.size()) + ' ' + EscapePath(file.path) + '\n';
  for (const JournalChange& change : file.changes) {
    text += std::to_string(change.offset) + ' ' + HexText(change.before) + ' ' +
            HexText(change.after) + '\n';
  }
  return text;
}

JournalParse ParseJournal(std::string_view text) {
  // Any error clears files and reports the message with its 1-based line. The first line chooses
  // the version; blank and '#' lines are skipped everywhere after it.
  JournalParse parse;
  std::size_t lineNumber = 0;
  bool sawFirstLine = false;
  bool counted = false;  // version 2: file lines announce their changes, and "end" closes
  bool ended = false;
  std::uint64_t announced = 0;  // changes the last file line announced
  const auto fail = [&](const char* what) {
    parse.files.clear();
    parse.error = what;
    parse.errorLine = lineNumber;
    return parse;
  };
  const auto lastBlockShort = [&] {
    return counted && !parse.files.empty() && parse.files.back().changes.size() < announced;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final piece with no '\n' is still taken, with end set to npos to mark it.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);  // saved by an editor that ends lines the Windows way
    }
    if (!sawFirstLine) {
      if (line != kJournalFirstLine && line != kJournalFirstLineVersion1) {
        return fail("not a stavrin undo journal");
      }
      counted = line == kJournalFirstLine;
      sawFirstLine = true;
      continue;
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    // The unfinished line is not parsed; the blocks read so far are returned with this Ending.
    if (counted && end == std::string_view::npos && line != kJournalEndLine) {
      // Cut in the middle of a line: a change of the last block, or the start of one to come.
      parse.ending =
          lastBlockShort() ? JournalParse::Ending::kJournalCut : JournalParse::Ending::kRunCutShort;
      return parse;
    }
    // After "end" only blank or comment lines may follow.
    if (ended) {
      return fail("a line after the end");
    }
    if (counted && line == kJournalEndLine) {
      if (lastBlockShort()) {
        return fail("the end comes before every change of the file above it");
      }
      ended = true;
      continue;
    }
    if (line.starts_with(kFileWord)) {
      if (lastBlockShort()) {
        return fail("a file line comes before every change of the file above it");
      }
      std::optional<JournalFile> file =
          ParseFileLine(line.substr(kFileWord.size()), counted, announced);
      if (!file) {
        return fail("a file line is damaged");
      }
      parse.files.push_back(std::move(*file));
      continue;
    }
    if (parse.files.empty()) {
      return fail("a change before any file line");
    }
    // In version 1 counted is false and announced stays 0, so this check is skipped.
    if (counted && parse.files.back().changes.size() == announced) {
      return fail("more changes than the file line announces");
    }
    std::optional<JournalChange> change = ParseChangeLine(line);
    if (!change) {
      return fail("a change line is damaged");
    }
    parse.files.back().changes.push_back(std::move(*change));
  }
  // Empty text never reaches the first-line check inside the loop.
  if (!sawFirstLine) {
    return fail("the journal is empty");
  }
  // A version 1 journal keeps kWhole; a version 2 journal without "end" is cut either in its last
  // block or after a whole one.
  if (counted && !ended) {
    parse.ending =
        lastBlockShort() ? JournalParse::Ending::kJournalCut : JournalParse::Ending::kRunCutShort;
  }
  return parse;
}

// The text is read in 64 KiB pieces until Read returns 0. A failed open or read gives "could not
// be read" and sets systemError; a successful read leaves systemError untouched.
JournalParse ReadJournal(const std::string& path, int& systemError) {
  File file = File::Open(path, File::Mode::kRead);
  std::string text;
  if (file.IsOpen()) {
    char buffer[65536];
    std::int64_t count = 0;
    while ((count = file.Read(buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
    if (count == 0) {
      return ParseJournal(text);
    }
  }
  systemError = file.LastError();
  JournalParse parse;
  parse.error = "could not be read";
  return parse;
}

bool JournalWriter::Open(const std::string& path) {
  // kCreateOrEmpty empties an existing journal at this path.
  file_ = File::Open(path, File::Mode::kCreateOrEmpty);
  if (!file_.IsOpen()) {
    error_ = file_.LastError();
    return false;
  }
  // Goes through Append, so the header is synced before the first block.
  return Append(std::string(kJournalFirstLine) + '\n' + std::string(kExplanation));
}

bool JournalWriter::Record(const std::string& path, const EditGroups& edits,
                           const std::vector<ByteEdit>& tables) {
  JournalFile block;
  // Changes are built first; a patch that changes nothing writes no block and does not touch the
  // file.
  block.changes = ChangesOf(edits, tables);
  if (block.changes.empty()) {
    return true;
  }
  // Size and identity are measured now, before the patch writes, since the undo compares them with
  // the file as it then is.
  const std::int64_t size = MeasureFileSize(path);
  const std::optional<FileIdentity> identity = IdentityOfPath(path);
  if (size < 0 || !identity) {
    // Both helpers leave their failure in errno.
    error_ = errno;
    return false;
  }
  // Absolute, so that an undo from another folder finds the file.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  block.path = error ? path : absolute.string();
  block.size = static_cast<std::uint64_t>(size);
  block.identity = *identity;
  if (!Append(JournalBlockText(block))) {
    return false;
  }
  ++blocks_;
  return true;
}

bool JournalWriter::Append(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The lock keeps blocks from several threads whole and in one piece each; Sync makes the block
  // durable before the caller writes to the patched file.
  if (!file_.IsOpen() || !file_.WriteAll(text.data(), text.size()) || !file_.Sync()) {
    // EBADF stands for a journal that was never opened or is already closed.
    error_ = file_.IsOpen() ? file_.LastError() : EBADF;
    return false;
  }
  return true;
}

bool JournalWriter::Close() {
  // After an earlier failure no "end" is written, so the journal reads as cut instead of whole.
  if (file_.IsOpen() && error_ == 0 && !Append(std::string(kJournalEndLine) + '\n')) {
    return false;
  }
  // The lock keeps Close from running while another thread is inside Append.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (file_.IsOpen() && !file_.Close()) {
    error_ = file_.LastError();
    return false;
  }
  return true;
}

}  // namespace stavrin
