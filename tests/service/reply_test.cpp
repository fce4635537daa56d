// Reply judgement on bodies that cannot travel through the test service's
// JSON control interface.
#include "service/reply.h"

#include <gtest/gtest.h>

namespace qm::service {
namespace {

TEST(JudgeReply, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // "测试" in a legacy two-byte code page inside the message.
  const std::string body = "{\"resultCode\":50000,\"message\":\"\xB2\xE2\xCA\xD4\"}";
  const auto signed_reply = JudgeSignReply(1, body);
  ASSERT_FALSE(signed_reply);
  EXPECT_EQ(signed_reply.error().text,
            "获取签名数据失败，resultcode=50000,messsage=\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

  const auto verified = JudgeVerifyReply(3, "{\"errorCode\":0,\"message\":\"\xFF\"}");
  EXPECT_FALSE(verified.has_value()) << verified->text;
}

TEST(JudgeReply, ABodyThatIsNoJsonKeepsItsOwnBytesAsTheText) {
  const std::string body = "\xFF not json";
  const auto result = JudgeSignReply(1, body);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, body);
}

}  // namespace
}  // namespace qm::service
