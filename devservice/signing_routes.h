#pragma once
// The six signing endpoints (four paths, over http or https) on a cpp-httplib
// server, with the test control's record and scripted answers applied.

#include <atomic>
#include <optional>
#include <string>

#include <httplib.h>

#include "control.h"
#include "sm2_key.h"

namespace qm::devservice {

struct RouteSettings {
  const Sm2Key* key = nullptr;
  Control* control = nullptr;               // nullptr without --test-control
  std::optional<std::string> app_key;       // required of cipher requests when set
  const std::atomic<bool>* stopping = nullptr;  // cuts scripted delays short at shutdown
};

// Serves every endpoint path for POST and, so that redirected requests (which
// arrive as GET) meet the scripted answers too, for GET.
void InstallSigningRoutes(httplib::Server& server, const RouteSettings& settings);

}  // namespace qm::devservice
