/*
 * Runs the command-line application and turns its outcome, or a Stop thrown on the way, into the
 * process exit status.
 */
#include "app/application.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/error.h"
#include "cli/runner.h"
#include "logging/logger.h"
#include "platform/platform.h"

namespace qm::app {

int Main(int argc, char** argv) {
  platform::InitConsole();
  platform::IgnoreClosedOutput();
  try {
    // argv[0] is dropped; std::min keeps the start inside argv when argc is 0.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const char* zsh = std::getenv("_CLI_ZSH_AUTOCOMPLETE_HACK");
    const cli::Io io{std::cout, std::cerr, zsh != nullptr && std::string(zsh) == "1"};
    const cli::Outcome outcome = cli::Run(BuildApplication(ProgramName(argc > 0 ? argv[0] : "")), args, io);
    // Flushed first so the fatal log line comes after anything already printed.
    std::cout.flush();
    if (outcome.error) logging::LogFatal({*outcome.error});
    return outcome.exit_status;
  } catch (const Stop& stop) {
    // Everything opened below has been closed by its owner on the way here.
    std::cout.flush();
    // The panic text is flushed at once, then the Stop's own status becomes the exit status.
    std::cerr << "panic: " << stop.what() << "\n" << std::flush;
    return stop.exit_status();
  }
}

}  // namespace qm::app
