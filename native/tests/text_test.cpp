#include <gtest/gtest.h>

#include "text.h"

using fq::path_components;
using fq::path_starts_with;

TEST(Text, LossyDecodeReplacesEachInvalidSequence) {
  EXPECT_EQ(fq::utf8_lossy("caff\xC3\xA8"), "caff\xC3\xA8");
  EXPECT_EQ(fq::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement.
  EXPECT_EQ(fq::utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  // Surrogates encoded in UTF-8 are invalid.
  EXPECT_FALSE(fq::is_valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(fq::is_valid_utf8("\xF0\x9F\x98\x80"));
}

TEST(Text, TrimRemovesUnicodeSpaceOnly) {
  EXPECT_EQ(fq::trim(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(fq::trim("\xC2\xA0nome\xE3\x80\x80"), "nome");  // no-break space, ideographic space
  EXPECT_EQ(fq::trim("\xFF "), "\xFF");                       // invalid bytes are kept
  EXPECT_TRUE(fq::is_blank(" \t "));
  EXPECT_TRUE(fq::is_blank(""));
}

TEST(Text, SplitLinesDropsOneCarriageReturnAndTheEmptyTail) {
  auto lines = fq::split_lines("a\r\nb\n\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_EQ(fq::split_lines("x\n").size(), 1u);
  EXPECT_EQ(fq::split_lines("x\r\r\n")[0], "x\r");
}

TEST(Text, PathComponentsIgnoreRepeatedSlashesAndDots) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("//Users///anna/./x/"), (V{"/", "Users", "anna", "x"}));
  EXPECT_EQ(path_components("/a/../b"), (V{"/", "a", "..", "b"}));
  EXPECT_EQ(path_components("rel/x"), (V{"rel", "x"}));
  EXPECT_TRUE(path_starts_with("/Users/anna/x", "/Users/anna/"));
  EXPECT_TRUE(path_starts_with("/Users/anna", "/Users//anna"));
  EXPECT_FALSE(path_starts_with("/Users/annabella", "/Users/anna"));
  EXPECT_TRUE(fq::path_equals("/Users/anna/.", "/Users/anna"));
}

TEST(Text, VersionsCompareNumericallyPerComponent) {
  struct Case {
    const char* version;
    std::initializer_list<std::uint64_t> least;
    bool at_least;
  };
  const Case cases[] = {
      {"12.7.6", {13}, false},        {"13.0", {13}, true},
      {"13", {13, 0, 1}, false},      {"13.0.1", {13, 0}, true},
      {"15.2", {13, 0, 1}, true},     {"9.10", {10}, false},
      {"2.1.40 (Claude Code)", {2, 1, 41}, false},
      {"2.1.41 (Claude Code)", {2, 1, 41}, true},
      {"2.10.0", {2, 1, 41}, true},   {"", {0}, false},
      {"Claude Code", {0}, false},    {"13.", {13}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fq::version_at_least(c.version, c.least), c.at_least) << c.version;
  }
  EXPECT_EQ(fq::version_numbers(" v20.19.3-rc.1\n"), (std::vector<std::uint64_t>{20, 19, 3, 1}));
  EXPECT_EQ(fq::version_numbers("20x.20abc.1"), (std::vector<std::uint64_t>{20, 20, 1}));
  EXPECT_TRUE(fq::version_numbers("x.20").empty());
}
