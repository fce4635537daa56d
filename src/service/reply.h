#pragma once
// Judging the signing service's reply. Only the body counts, never the HTTP
// status: it must be one JSON object, and its code alone decides.

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace qm::service {

// The signature carried by a signing reply under signing `mode`
// (the server: `b64SignedMessage` with `errorCode` 0; others: `data` with
// `resultCode` 20000), or the failure text: the body itself when it is no
// JSON object, "获取签名数据失败，resultcode=%d,messsage=%s" for a failed code,
// and the text for a missing signature. Whether the data file can hold the
// signature is the data file's question (datafile/record.h).
Expected<std::string> JudgeSignReply(config::SignMode mode, const std::string& body);

// Empty when a verification reply under `mode` carries the success
// code; otherwise the failure text: the body when it is no JSON object, or
// "验签失败，resultcode=%d,messsage=%s".
Status JudgeVerifyReply(config::SignMode mode, const std::string& body);

}  // namespace qm::service
