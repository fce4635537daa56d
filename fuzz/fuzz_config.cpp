// The configuration loader against arbitrary files: it either returns a
// record or stops the run with its one message form; nothing else may
// happen (no crash, no other exception, no hang).
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = qm::fuzz::WriteScratch("config.yaml", qm::fuzz::AsText(data, size));
  try {
    (void)qm::config::Load(path);
  } catch (const qm::Stop& stop) {
    const std::string message = stop.what();
    if (message.rfind("could not load config form the path: " + path + ", the error is :", 0) != 0) {
      qm::fuzz::Fail("unexpected stop message: " + message);
    }
    if (stop.exit_status() != 2) qm::fuzz::Fail("a configuration stop must end with status 2");
  }
  return 0;
}
