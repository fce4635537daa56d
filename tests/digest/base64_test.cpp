#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/hash.h"

namespace qm::digest {
namespace {

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+"},  // both characters beyond the alphanumerics
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()), c.out) << c.in;
  }
}

TEST(Base64Test, DigestGivesFortyFourCharactersWithOnePad) {
  Digest d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(0xff - i * 7);
  // The 32 bytes ff f8 f1 ... 26 as an independent encoder gives them: 43
  // characters and one pad.
  EXPECT_EQ(Base64(d), "//jx6uPc1c7HwLmyq6Sdlo+IgXpzbGVeV1BJQjs0LSY=");
}

// Input beyond one internal chunk must encode exactly as one continuous text.
TEST(Base64Test, LargeInputEncodesContinuously) {
  const std::string in(3 * 1024 * 1024 + 2, 'a');
  const std::string out = Base64(reinterpret_cast<const unsigned char*>(in.data()), in.size());
  ASSERT_EQ(out.size(), 4 * ((in.size() + 2) / 3));
  EXPECT_EQ(out.substr(0, 8), "YWFhYWFh");
  EXPECT_EQ(out.substr(out.size() - 8), "YWFhYWE=");
  EXPECT_EQ(out.find('='), out.size() - 1);
}

}  // namespace
}  // namespace qm::digest
