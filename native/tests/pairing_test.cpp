// The pairing code of codice_telegram.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "commands.h"
#include "pairing.h"
#include "support/fixture.h"

namespace {

// The expected codes come from a separate script implementation of the
// rounds; the first symbol for seed 1 is easy to follow by hand: 1 ^ 1<<13
// = 8193, ^ 8193>>7 = 8257, and the <<17 step leaves the low five bits
// alone, so it is alphabet[8257 & 31] = '1'.
TEST(Pairing, PinnedClockValues) {
  EXPECT_EQ(fq::pairing_code({1700000000, 123456789}), "F8CSCQ");
  EXPECT_EQ(fq::pairing_code({0, 1}), "119551");  // seed 1
  EXPECT_EQ(fq::pairing_code({0, 0}), "000000");  // seed 0 stays 0
  // Before the epoch the seed is 1, whatever the reading.
  EXPECT_EQ(fq::pairing_code({-1, 999999999}), "119551");
  EXPECT_EQ(fq::pairing_code({-1700000000, 5}), "119551");
  // The nanosecond count wraps in 64 bits: 2^62 s * 1e9 + 5 ns.
  EXPECT_EQ(fq::pairing_code({static_cast<time_t>(1) << 62, 5}), "57D106");
}

TEST(Pairing, CodesUseTheAlphabetAndFollowTheClock) {
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::set<std::string> seen;
  for (long ns = 0; ns < 200; ++ns) {
    const std::string code = fq::pairing_code({1750000000, ns * 7919});
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of(alphabet), std::string::npos) << code;
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 195u);  // different readings almost always differ
}

TEST(Pairing, CommandReadsTheContextClock) {
  fqtest::FakeEnvironment env;
  auto ctx = fqtest::make_context(env);
  ctx.clock = [] { return timespec{1700000000, 123456789}; };
  auto answer = fq::dispatch(ctx, "codice_telegram", nlohmann::json::object());
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), "F8CSCQ");
  ctx.clock = [] { return timespec{-5, 0}; };
  EXPECT_EQ(fq::codice_telegram(ctx), "119551");
}

}  // namespace
