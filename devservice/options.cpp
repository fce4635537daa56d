/*
 * Builds Options from the argument strings. Each flag except --test-control takes the next
 * argument as its value, written either straight into its option or into a local text that is
 * converted afterwards. The first unknown flag, missing value or bad port stops parsing with a
 * one-line message. A repeated flag overwrites the earlier value.
 */
#include "options.h"

#include <charconv>

namespace qm::devservice {

const char* UsageText() {
  return "usage: quillmark-devservice [--host 127.0.0.1] [--port N] [--cert FILE --key FILE]\n"
         "                            [--sign-key PEM] [--app-key KEY] [--test-control]\n"
         "  --port 0 (the default) picks a free port; the first output line names it.\n"
         "  --cert/--key serve https; --app-key then makes the cipher endpoints require\n"
         "  the header Appkey: KEY. --sign-key loads an SM2 private key (PEM) instead of\n"
         "  generating one.\n"
         "  --test-control adds GET /_control/requests (the recorded signing requests),\n"
         "  POST /_control/reset and POST /_control/next with a JSON object of status,\n"
         "  body, delay_ms, count, close, redirect_to, gzip and set_cookie that scripts\n"
         "  the answers to the next count signing requests (retry_after adds that header).\n"
         "  POST /_control/settings with delay_ms, max_in_flight (above it: 429 at once),\n"
         "  retry_after (for the 429s and 503s) and unavailable (503 to every request)\n"
         "  shapes every answer; GET /_control/counters gives in_flight, max_in_flight,\n"
         "  requests, throttled and unavailable; POST /_control/counters/reset zeroes them.\n";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--test-control") {
      options.test_control = true;
      continue;
    }
    // port_text and app_key are fresh for each argument. The port is converted from text. The app
    // key is copied into an optional, so --app-key given even with an empty value still sets it.
    std::string* target = nullptr;
    std::string port_text;
    std::string app_key;
    if (name == "--host") target = &options.host;
    else if (name == "--port") target = &port_text;
    else if (name == "--cert") target = &options.cert_file;
    else if (name == "--key") target = &options.key_file;
    else if (name == "--sign-key") target = &options.sign_key_file;
    else if (name == "--app-key") target = &app_key;
    if (target == nullptr) {
      *error = "unknown argument: " + name;
      return std::nullopt;
    }
    // A value-taking flag given as the last argument, such as a trailing "--port", has nothing to
    // consume.
    if (i + 1 == args.size()) {
      *error = name + " needs a value";
      return std::nullopt;
    }
    *target = args[++i];
    if (name == "--app-key") options.app_key = app_key;
    if (name == "--port") {
      const char* end = port_text.data() + port_text.size();
      // The whole text must be consumed and the value must lie in range: "80x" stops at x, "-1"
      // and "70000" parse but fail the range check, and a number too large for int gives
      // result_out_of_range.
      auto [ptr, ec] = std::from_chars(port_text.data(), end, options.port);
      if (ec != std::errc() || ptr != end || options.port < 0 || options.port > 65535) {
        *error = "--port needs a number from 0 to 65535, not " + port_text;
        return std::nullopt;
      }
    }
  }
  // Either both or neither may be given; one alone is rejected.
  if (options.cert_file.empty() != options.key_file.empty()) {
    *error = "--cert and --key go together";
    return std::nullopt;
  }
  return options;
}

}  // namespace qm::devservice
