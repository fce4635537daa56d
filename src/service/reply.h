#pragma once
// Judging the signing service's reply. Only the body counts, never the HTTP
// status: it must be one JSON object, and its code alone decides.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace qm::service {

// The most of a reply body, or of its message, that a failure reason keeps.
// A reason is held for every failed file of a batch, printed, written to the
// report file and sent in an audit datagram, so a service answering with
// megabytes of error page must not make it megabytes long.
inline constexpr std::size_t kReasonBytes = 4096;

// `text` itself when it has at most kReasonBytes bytes; otherwise its first
// kReasonBytes bytes, shortened so that no UTF-8 character is cut in two, and
// a mark giving the whole length: "…（全文共N字节）".
std::string BoundReason(std::string_view text);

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
