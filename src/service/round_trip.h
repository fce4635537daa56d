#pragma once
// One round trip with the signing service for one prepared file: the digest
// goes out, and the reply is judged into an outcome. The client knows nothing
// of audit messages or the data file; the command that called it reports
// and records the outcome.
//
// The three steps stay apart so that a batch can run many transfers at once
// and still judge every file the same way: Precheck (before any request),
// BuildRequest (service/request.h) and the transfer, then Judge.

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "service/http_client.h"
#include "service/prepared_file.h"
#include "service/request.h"

namespace qm::service {

// How one file's round trip ended.
struct Outcome {
  enum class Kind {
    kRefused,    // the file was never usable: no request, nothing to audit
    kFailed,     // the file was usable but the operation failed: audit the failure
    kSucceeded,  // signed or verified
  };
  Kind kind = Kind::kRefused;
  std::string signature;  // a signing round trip's signature when kSucceeded
  Error error;            // the failure text unless kSucceeded

  bool succeeded() const { return kind == Kind::kSucceeded; }
  bool audited() const { return kind != Kind::kRefused; }
};

// The outcome of a file that cannot go out (refused, or its reading failed,
// which is logged), or nothing when its digest is ready to be sent.
std::optional<Outcome> Precheck(const PreparedFile& file);

// The outcome carried by the reply (or transfer failure) of a request for
// `operation` under `mode`.
Outcome Judge(Operation operation, config::SignMode mode, const Expected<Reply>& reply);

// Precheck, then the request for `file` (verifying against `signature`) sent
// through `client`, then Judge. The request goes out once, unless `retries`
// is set: then a reply with status 429 or 503 is resent as a batch resends
// it (retry.h), each resend logged by LogRetry. Closes the file before it
// returns.
Outcome RoundTrip(HttpClient& client, const config::SignVerifyConfig& config, Operation operation,
                  PreparedFile&& file, const std::string& signature);

}  // namespace qm::service
