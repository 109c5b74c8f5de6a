// The derivation against values computed independently of this code base (a few lines of Python
// with hashlib and hmac following the documented steps), so a slip that the reader and the
// packaging tool would share still shows.

#include <gtest/gtest.h>

#include <numeric>

#include "engine/themes/content_key.h"
#include "tools/theme_pack/package_writer.h"

namespace vyk::themes {
namespace {

TEST(DeriveContentKey, MatchesAnIndependentComputation) {
  format::KeyMaterial material;
  std::iota(material.begin(), material.end(), std::uint8_t{0});
  format::Nonce nonce;
  std::iota(nonce.begin(), nonce.end(), std::uint8_t{100});
  const std::string label_text = "Vyk test themes only";
  format::Label label;
  std::copy(label_text.begin(), label_text.end(), label.begin());

  const struct {
    std::uint8_t cost;
    const char* key;
  } cases[] = {
      {0, "f28fdb1b9b9ec989f277ab037eb5714349c02beaeed25b53d62a8aab3c3edced"},
      {1, "e32a3b4114b18f5353ea386980369d3c741eecc0d9f5f82abbac075d8e0e09fd"},
      {10, "00ba1a49891269d800296b17427dac221fafabb5c957044eec6e4725a377a561"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack::to_hex(derive_content_key_from(material, label, nonce, c.cost)), c.key)
        << "cost " << int(c.cost);
  }
}

}  // namespace
}  // namespace vyk::themes
