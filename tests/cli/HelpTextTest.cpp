// The help names every kind of file the engine reads: a kind added to the engine and left out
// of what users read is caught here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "container/ContainerFormat.h"

namespace stavrin {
namespace {

std::string HelpText() {
  std::string text;
  FILE* pipe = popen(STAVRIN_PROGRAM " --help", "r");
  if (pipe == nullptr) {
    return text;
  }
  char buffer[4096];
  for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, got);
  }
  pclose(pipe);
  return text;
}

TEST(HelpTextTest, NamesEveryKindTheEngineReads) {
  const std::string help = HelpText();
  ASSERT_NE(help.find("Usage: stavrin"), std::string::npos) << help;
  // Every value of the enumeration, so that a kind missing from kReadFormats is caught too.
  for (int value = 0; value <= static_cast<int>(ContainerFormat::kMatroska); ++value) {
    const auto format = static_cast<ContainerFormat>(value);
    EXPECT_NE(std::find(kReadFormats.begin(), kReadFormats.end(), format), kReadFormats.end())
        << ContainerFormatName(format);
    const std::string word = ContainerKindWord(format);
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Nothing it reads is called a kind it does not.
  EXPECT_EQ(help.find("does not read"), std::string::npos);
}

}  // namespace
}  // namespace stavrin
