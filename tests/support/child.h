#pragma once
// For the children the POSIX test support starts (the program, the
// development service, rsyslogd).

#include <sys/types.h>

namespace qm::test {

// Called in a child right after fork: the child is killed when the test
// process that started it dies, so a test that aborts leaves no service
// behind holding its ports. `parent` is the pid the test process had before
// the fork; a child whose parent is already gone ends at once.
void DieWithParent(pid_t parent);

}  // namespace qm::test
