#pragma once
// Turns the parsed YAML tree into the configuration record.

#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "config/config.h"

namespace qm::config {

// Fills a new record from `root`, the whole document. Keys reached from the
// top through mappings only are matched without regard to case; keys inside
// list entries are taken as written; unknown keys are ignored. A null
// document gives the empty record. The error is the cause text of the load
// failure: "While parsing config: ..." when the top level is no mapping, or
// the conversion error naming the field and the value.
Expected<SignVerifyConfig> Decode(const YAML::Node& root);

}  // namespace qm::config
