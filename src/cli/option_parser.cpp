/*
 * Turns argument lists into ParsedOptions: ParseOptions calls ParseOne per argument until an
 * error, a non-option or "--", then keeps the rest as positional. TwoFormsError and
 * MissingRequiredError check that result afterwards against the same option list, and Quote
 * formats values for the error texts.
 */
#include "cli/option_parser.h"

#include "base/log_value.h"

namespace qm::cli {
namespace {

// The accepted spellings of a switch value; anything else is unreadable.
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Consumes the option at args[i] (and its value); returns the index of the
// next argument, or nullopt when parsing stops there without an error.
std::optional<std::size_t> ParseOne(const std::vector<Option>& options, std::span<const std::string> args,
                                    std::size_t i, ParsedOptions& out) {
  const std::string& arg = args[i];
  // A lone "-" or any word without a leading hyphen stops parsing and becomes the first positional
  // argument.
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
  std::size_t hyphens = 1;
  if (arg[1] == '-') {
    hyphens = 2;
    if (arg.size() == 2) return std::nullopt;  // "--" ends the options
  }
  std::string name = arg.substr(hyphens);
  // Catches "---x" and "-=x"; the index returned is the argument itself, so it stays in
  // positional.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    out.error = "bad flag syntax: " + arg;
    return i;  // left unconsumed, like every argument that is no option
  }
  std::optional<std::string> value;
  // The search starts at 1, so the name is never empty; "--path=a=b" gives the name "path" and the
  // value "a=b".
  if (const auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  ++i;
  const Option* option = FindOption(options, name);
  if (option == nullptr) {
    out.error = "flag provided but not defined: -" + name;
    return i;
  }
  if (option->is_switch) {
    // A bare switch means true; only "-name=value" can turn it off, since the following argument
    // is never taken as a switch's value.
    const std::optional<bool> on = value ? ParseBool(*value) : std::optional<bool>(true);
    if (!on) {
      out.error = "invalid boolean value " + Quote(*value) + " for -" + name + ": parse error";
      return i;
    }
    value = *on ? "true" : "false";
  } else if (!value) {
    if (i == args.size()) {
      out.error = "flag needs an argument: -" + name;
      return i;
    }
    // The next argument is taken whatever it looks like, so "-p -x" gives the option the value
    // "-x".
    value = args[i++];
  }
  // Keyed by long name, so "-p a --path b" keeps "b"; names_used keeps both spellings for
  // TwoFormsError.
  out.values[option->name] = *value;
  out.names_used.insert(name);
  return i;
}

}  // namespace

bool ParsedOptions::SwitchOn(const std::string& name) const {
  const auto it = values.find(name);
  return it != values.end() && it->second == "true";
}

ParsedOptions ParseOptions(const std::vector<Option>& options, std::span<const std::string> args) {
  ParsedOptions out;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::optional<std::size_t> next = ParseOne(options, args, i, out);
    if (!next) {
      // The "--" itself is dropped; everything after it is positional.
      if (args[i] == "--") ++i;
      break;
    }
    i = *next;
    if (out.error) break;
  }
  out.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

std::optional<std::string> TwoFormsError(const std::vector<Option>& options, const ParsedOptions& parsed) {
  for (const Option& o : options) {
    if (!o.alias.empty() && parsed.names_used.contains(o.name) && parsed.names_used.contains(o.alias)) {
      return "Cannot use two forms of the same flag: " + o.alias + " " + o.name;
    }
  }
  return std::nullopt;
}

std::optional<std::string> MissingRequiredError(const std::vector<Option>& options, const ParsedOptions& parsed) {
  std::vector<std::string> missing;
  for (const Option& o : options) {
    if (o.required && !parsed.values.contains(o.name)) missing.push_back(o.name);
  }
  if (missing.empty()) return std::nullopt;
  if (missing.size() == 1) return "Required flag " + Quote(missing[0]) + " not set";
  std::string joined;
  for (const std::string& m : missing) joined += (joined.empty() ? "" : ", ") + m;
  return "Required flags " + Quote(joined) + " not set";
}

std::string Quote(std::string_view text) {
  // The log writer escapes values exactly as the error texts need; it only
  // leaves plain words bare.
  std::string quoted = QuoteValue(text);
  // A plain word comes back bare from QuoteValue and is wrapped here, so "path" becomes
  // "\"path\"".
  if (quoted.empty() || quoted.front() != '"') return "\"" + std::string(text) + "\"";
  return quoted;
}

}  // namespace qm::cli
