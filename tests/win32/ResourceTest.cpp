// The resources of Stavrin.exe itself: dialog template 101 control by control, and icon 102.

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads a resource's bytes in order through a moving offset. It does no bounds checks, so each
// read relies on the template's own layout.
class Reader {
 public:
  explicit Reader(const std::uint8_t* data) : data_(data) {}
  template <typename T>
  T Take() {
    T value;
    // memcpy copies the bytes whatever their alignment in the resource.
    std::memcpy(&value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // A name or an ordinal (0xFFFF followed by the number), as text: "#128" for an ordinal.
  std::string NameOrOrdinal() {
    // An ordinal is the word 0xFFFF followed by its number.
    if (Peek() == 0xFFFF) {
      Take<WORD>();
      return "#" + std::to_string(Take<WORD>());
    }
    std::string text;
    // A name is a run of UTF-16 words up to a zero word. Each word is narrowed to one char, which
    // holds for the ASCII names here.
    for (WORD c; (c = Take<WORD>()) != 0;) {
      text += static_cast<char>(c);
    }
    return text;
  }
  // Rounds the offset up to a multiple of 4: 42 becomes 44, and 44 stays 44.
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }

 private:
  WORD Peek() const {
    WORD value;
    std::memcpy(&value, data_ + at_, sizeof(value));
    return value;
  }
  const std::uint8_t* data_;
  std::size_t at_ = 0;
};

struct Control {
  int id;
  std::string className;
  std::string text;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};

// Maps the predefined class ordinals 0x80, 0x81 and 0x82 to their names. Any other name is
// lowered, so it compares with the expected lowercase class.
std::string ClassName(const std::string& raw) {
  if (raw == "#128")
    return "button";
  if (raw == "#129")
    return "edit";
  if (raw == "#130")
    return "static";
  std::string lower;
  for (char c : raw)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

class StavrinResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // LOAD_LIBRARY_AS_DATAFILE maps the exe for reading resources only, without running its code.
    module_ = LoadLibraryExA(STAVRIN_GUI_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << STAVRIN_GUI_EXE;
  }
  void TearDown() override { FreeLibrary(module_); }

  const std::uint8_t* Resource(LPCSTR type, LPCSTR name, WORD language) {
    HRSRC found = FindResourceExA(module_, type, name, language);
    if (found == nullptr)
      return nullptr;
    // The pointer points into the mapped module and is valid until TearDown frees it.
    return static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
  }

  HMODULE module_ = nullptr;
};

// Every resource is looked up in US English only.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr DWORD kShown = WS_CHILD | WS_VISIBLE;

TEST_F(StavrinResources, DialogTemplateIsExactlyTheMainDialog) {
  const std::uint8_t* data = Resource(RT_DIALOG, MAKEINTRESOURCEA(101), kEnglishUs);
  ASSERT_NE(data, nullptr);
  Reader in(data);
  EXPECT_EQ(in.Take<WORD>(), 1);       // extended template, version 1
  EXPECT_EQ(in.Take<WORD>(), 0xFFFF);  // signature
  EXPECT_EQ(in.Take<DWORD>(), 0u);     // help id
  EXPECT_EQ(in.Take<DWORD>(), 0u);     // no extended style
  EXPECT_EQ(in.Take<DWORD>(), static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU |
                                                 DS_MODALFRAME | DS_CENTER | DS_SETFONT));
  // The control count is read here and checked against the expected list once the header has been
  // read.
  const WORD count = in.Take<WORD>();
  // Position 0,0 and a size of 381 by 228 dialog units.
  EXPECT_EQ(in.Take<short>(), 0);
  EXPECT_EQ(in.Take<short>(), 0);
  EXPECT_EQ(in.Take<short>(), 381);
  EXPECT_EQ(in.Take<short>(), 228);
  EXPECT_EQ(in.NameOrOrdinal(), "");  // no menu
  EXPECT_EQ(in.NameOrOrdinal(), "");  // no class of its own
  const std::string caption = in.NameOrOrdinal();
  // The caption starts with Stavrin 1.0.0 and must have more text after it.
  EXPECT_EQ(caption.rfind("Stavrin 1.0.0 ", 0), 0u) << caption;
  EXPECT_GT(caption.size(), std::string("Stavrin 1.0.0 ").size()) << "author credit";
  EXPECT_EQ(in.Take<WORD>(), 8);  // points
  EXPECT_EQ(in.Take<WORD>(), 0);  // weight
  EXPECT_EQ(in.Take<BYTE>(), 0);  // not italic
  EXPECT_EQ(in.Take<BYTE>(), DEFAULT_CHARSET);
  EXPECT_EQ(in.NameOrOrdinal(), "MS Sans Serif");

  // Controls are listed in template order; statics and group boxes carry id -1.
  const std::vector<Control> expected = {
      {-1, "static", "&Source ES:", 6, 6, 61, 8, kShown | SS_LEFT | WS_GROUP, 0},
      {1001, "edit", "", 6, 18, 314, 14, kShown | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP,
       WS_EX_ACCEPTFILES},
      {1011, "button", "B&rowse", 325, 18, 49, 14, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0},
      {1006, "button", "Simple", 23, 88, 76, 10, kShown | BS_AUTORADIOBUTTON | WS_GROUP, 0},
      {1007, "button", "Main", 23, 100, 76, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1008, "button", "SNR scalable", 23, 112, 65, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1009, "button", "Spatially scalable", 23, 124, 91, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1010, "button", "High", 23, 137, 31, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1017, "button", "Modify file in place (see WARNING in help file)", 6, 168, 287, 10,
       kShown | BS_AUTOCHECKBOX | WS_TABSTOP, 0},
      {1004, "button", "&Convert", 6, 185, 47, 14, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0},
      {1005, "edit", "", 61, 188, 313, 12, kShown | ES_READONLY, WS_EX_TRANSPARENT},
      {1012, "msctls_progress32", "Progress1", 6, 207, 368, 14, kShown | WS_BORDER | PBS_SMOOTH, 0},
      {-1, "static", "&Dest ES:", 6, 42, 59, 8, kShown | SS_LEFT | WS_GROUP, 0},
      {1003, "edit", "", 6, 53, 314, 14, kShown | WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP,
       WS_EX_ACCEPTFILES},
      {1018, "button", "B&rowse", 325, 53, 49, 14, kShown | BS_PUSHBUTTON | WS_TABSTOP, 0},
      {-1, "button", "Profile", 9, 74, 108, 82, kShown | BS_GROUPBOX, 0},
      {1013, "button", "Low", 146, 88, 76, 10, kShown | BS_AUTORADIOBUTTON | WS_GROUP, 0},
      {1014, "button", "Main", 146, 101, 76, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1015, "button", "High 1440", 146, 112, 65, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {1016, "button", "High", 146, 125, 91, 10, kShown | BS_AUTORADIOBUTTON, 0},
      {-1, "button", "Level", 132, 74, 108, 82, kShown | BS_GROUPBOX, 0},
  };
  ASSERT_EQ(count, expected.size());
  for (const Control& want : expected) {
    SCOPED_TRACE("control " + std::to_string(want.id) + " \"" + want.text + "\"");
    // Each control item starts on a DWORD boundary of the template.
    in.AlignToDword();
    EXPECT_EQ(in.Take<DWORD>(), 0u);  // help id
    EXPECT_EQ(in.Take<DWORD>(), want.exStyle);
    EXPECT_EQ(in.Take<DWORD>(), want.style);
    EXPECT_EQ(in.Take<short>(), want.x);
    EXPECT_EQ(in.Take<short>(), want.y);
    EXPECT_EQ(in.Take<short>(), want.cx);
    EXPECT_EQ(in.Take<short>(), want.cy);
    // The id is stored as a DWORD. Its low 16 bits are read as signed, so 0xFFFF compares equal to
    // -1.
    EXPECT_EQ(static_cast<std::int16_t>(in.Take<DWORD>() & 0xFFFF), want.id);
    EXPECT_EQ(ClassName(in.NameOrOrdinal()), want.className);
    EXPECT_EQ(in.NameOrOrdinal(), want.text);
    // A zero extra-count word means no creation data follows.
    EXPECT_EQ(in.Take<WORD>(), 0);  // no creation data
  }
}

TEST_F(StavrinResources, IconHasTenUncompressedImages) {
  const std::uint8_t* group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(102), kEnglishUs);
  ASSERT_NE(group, nullptr);
  Reader in(group);
  // The group header is a reserved 0, type 1 for icons, then the image count.
  EXPECT_EQ(in.Take<WORD>(), 0);
  EXPECT_EQ(in.Take<WORD>(), 1);  // icons
  const WORD count = in.Take<WORD>();
  // Pairs of pixel size and bits per pixel, in the order of the group's entries.
  const std::vector<std::pair<int, int>> expected = {{48, 4},  {32, 4}, {16, 4},   {48, 8},
                                                     {32, 8},  {16, 8}, {128, 32}, {48, 32},
                                                     {32, 32}, {16, 32}};
  ASSERT_EQ(count, expected.size());
  for (const auto& [size, bits] : expected) {
    SCOPED_TRACE(std::to_string(size) + " px, " + std::to_string(bits) + " bpp");
    EXPECT_EQ(in.Take<BYTE>(), size);
    EXPECT_EQ(in.Take<BYTE>(), size);
    in.Take<BYTE>();  // colour count
    in.Take<BYTE>();
    in.Take<WORD>();  // planes
    EXPECT_EQ(in.Take<WORD>(), bits);
    in.Take<DWORD>();  // bytes
    // The entry's id names the RT_ICON resource that holds the image.
    const WORD id = in.Take<WORD>();
    const auto* image = Resource(RT_ICON, MAKEINTRESOURCEA(id), kEnglishUs);
    ASSERT_NE(image, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, image, sizeof(header));
    EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));  // a bitmap, not PNG
    EXPECT_EQ(header.biWidth, size);
    EXPECT_EQ(header.biHeight, 2 * size);  // colours and mask
    EXPECT_EQ(header.biBitCount, bits);
    // BI_RGB means the pixel data is stored uncompressed.
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
  }
}

// Stores each type's pointer value. For predefined types this is the integer ordinal, so the set
// compares directly with the RT_ constants.
BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR found) {
  reinterpret_cast<std::set<std::uintptr_t>*>(found)->insert(
      reinterpret_cast<std::uintptr_t>(type));
  return TRUE;
}

TEST_F(StavrinResources, NothingButTheDialogAndTheIcon) {
  std::set<std::uintptr_t> types;
  // Any type beyond the dialog, the icon group and the icon images makes the sets differ.
  EnumResourceTypesA(module_, CollectType, reinterpret_cast<LONG_PTR>(&types));
  const std::set<std::uintptr_t> expected = {reinterpret_cast<std::uintptr_t>(RT_DIALOG),
                                             reinterpret_cast<std::uintptr_t>(RT_GROUP_ICON),
                                             reinterpret_cast<std::uintptr_t>(RT_ICON)};
  EXPECT_EQ(types, expected);  // no manifest, version block, menu or string table
}

}  // namespace
