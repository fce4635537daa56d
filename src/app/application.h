#pragma once
// The program entry.

namespace qm::app {

// Runs Quillmark with the process arguments and returns the exit status:
// 0 success (help, version and completion included), 1 after the fatal log
// line of an error, 2 (or the stop's own status) after "panic: <message>"
// on standard error, 3 for an unknown command name.
int Main(int argc, char** argv);

}  // namespace qm::app
