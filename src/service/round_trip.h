#pragma once
// One round trip with the signing service for one file: the file's digest
// goes out, a signature or a verdict comes back, and exactly one audit
// message reports the outcome once the file has been found usable.

#include <string>

#include "audit/audit_writer.h"
#include "base/error.h"
#include "config/config.h"
#include "service/http_client.h"
#include "service/prepared_file.h"

namespace qm::service {

// Finishes a signing round trip for `file` (see Prepare): posts its digest to
// the signing endpoint of `config`'s mode, judges the reply, sends the audit
// message ("签名成功" / "签名失败" with the reason), closes the file and returns
// the signature, unchanged, or the failure text. A refused file returns its
// refusal without audit; a read error is logged and fails as path +
// " 文件读取失败" + the reason.
Expected<std::string> Sign(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
                           PreparedFile&& file);

// The same for verification against the recorded `signature`: empty when the
// service confirms it ("验签成功"), otherwise the failure text ("验签失败").
Status Verify(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
              PreparedFile&& file, const std::string& signature);

// Sign(Prepare(path)).
Expected<std::string> GetSignResponse(HttpClient& client, audit::AuditWriter& audit,
                                      const config::SignVerifyConfig& config, const std::string& path);

// Verify(Prepare(path)); the file counts as verified exactly when no error
// comes back.
Status GetVerifyResponse(HttpClient& client, audit::AuditWriter& audit, const config::SignVerifyConfig& config,
                         const std::string& path, const std::string& signature);

}  // namespace qm::service
