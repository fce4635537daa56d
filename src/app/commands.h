#pragma once
// Quillmark's application record: its options and the eight commands.

#include <string>

#include "cli/model.h"

namespace qm::app {

// The application record, naming the program `program` in command help.
cli::Application BuildApplication(std::string program);

// The last element of the program path as invoked ("quillmark" for
// "./build/quillmark"), the name the command help shows.
std::string ProgramName(std::string_view argv0);

}  // namespace qm::app
