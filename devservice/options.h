#pragma once
// The command line of quillmark-devservice.

#include <optional>
#include <string>
#include <vector>

namespace qm::devservice {

struct Options {
  std::string host = "127.0.0.1";  // loopback unless asked otherwise
  int port = 0;                    // 0: any free port
  std::string cert_file;           // with key_file: serve https
  std::string key_file;
  std::string sign_key_file;       // PEM SM2 private key; generated when empty
  std::optional<std::string> app_key;  // required Appkey of the https cipher endpoints
  bool test_control = false;       // the /_control/ endpoints
};

// Parses the arguments after the program name. Returns the options, or
// nothing with `error` set to a one-line explanation.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

// The usage text printed for --help and after an argument error.
const char* UsageText();

}  // namespace qm::devservice
