/*
 * Drives one run: Run adds the built-ins, strips a trailing completion switch, parses the
 * application options and then answers help, version or completion itself or passes the rest to
 * RunCommand. RunCommand parses the command's options and calls its action with an OptionContext
 * chained to the application level.
 */
#include "cli/runner.h"

#include <span>

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/option_context.h"
#include "cli/option_parser.h"

namespace qm::cli {
namespace {

Outcome Done() { return {}; }
Outcome Failed(std::string text) { return {1, Error{std::move(text)}}; }

// Everything one run needs to know besides the parsed options.
struct RunState {
  const Application& app;  // with the parser's additions
  const Io& io;
  std::span<const std::string> command_line;  // all arguments, completion switch included
  bool completing = false;
  std::string before_switch;  // the argument before the completion switch
};

// The built-in `help` command: help of the application or of one command.
Outcome ShowHelpTopic(const RunState& run, const std::vector<std::string>& topics) {
  if (topics.empty()) {
    run.io.out << AppHelp(run.app);
    return Done();
  }
  if (const Command* c = FindCommand(run.app, topics.front())) {
    run.io.out << CommandHelp(run.app, *c);
    return Done();
  }
  run.io.err << "No help topic for '" << topics.front() << "'\n";
  // Exit status 3 with no error set, so the caller writes no fatal line.
  return {3, std::nullopt};
}

Outcome RunCommand(const RunState& run, const Command& command, std::span<const std::string> args,
                   const OptionContext& app_context) {
  const ParsedOptions parsed = ParseOptions(command.options, args);
  // A completion run parses but reports nothing else: errors, help and the action are skipped, and
  // only an option word before the switch gets candidates.
  if (run.completing) {
    if (run.before_switch.starts_with('-')) {
      run.io.out << OptionCandidates(command.options, run.before_switch, run.command_line);
    }
    return Done();
  }
  std::optional<std::string> error = parsed.error ? parsed.error : TwoFormsError(command.options, parsed);
  if (error) {
    run.io.out << "Incorrect Usage: " << *error << "\n\n" << CommandHelp(run.app, command);
    return Failed(*error);
  }
  // Checked after syntax errors but before required options, so `cmd -h` works without them.
  if (parsed.SwitchOn("help")) {
    run.io.out << CommandHelp(run.app, command);
    return Done();
  }
  if (std::optional<std::string> missing = MissingRequiredError(command.options, parsed)) {
    run.io.out << CommandHelp(run.app, command);
    return Failed(*missing);
  }
  // A command without an action, like the built-in help, treats its positional arguments as help
  // topics.
  if (!command.action) return ShowHelpTopic(run, parsed.positional);
  const OptionContext context(command.options, parsed, &app_context);
  const Expected<int> ran = command.action(context);
  if (!ran) return Failed(ran.error().text);
  return {*ran, std::nullopt};
}

}  // namespace

Outcome Run(const Application& base, const std::vector<std::string>& all_args, const Io& io) {
  const Application app = WithBuiltIns(base);
  RunState run{app, io, all_args, false, ""};
  std::span<const std::string> args(all_args);
  // The switch counts only as the last argument; the word before it decides between option and
  // command candidates.
  if (!args.empty() && args.back() == kCompletionSwitch) {
    run.completing = true;
    if (args.size() >= 2) run.before_switch = args[args.size() - 2];
    args = args.first(args.size() - 1);
  }

  const ParsedOptions global = ParseOptions(app.options, args);
  if (std::optional<std::string> error = TwoFormsError(app.options, global)) {
    io.out << *error << "\n" << AppHelp(app);
    return Failed(*error);
  }
  const Command* command = global.positional.empty() ? nullptr : FindCommand(app, global.positional.front());
  // Completion without a known command lists application options or commands, even when the
  // application options had errors.
  if (run.completing && command == nullptr) {
    if (run.before_switch.starts_with('-')) {
      io.out << OptionCandidates(app.options, run.before_switch, run.command_line);
    } else {
      io.out << CommandCandidates(app.commands, io.completion_with_usage);
    }
    return Done();
  }
  if (global.error && !run.completing) {
    io.out << "Incorrect Usage. " << *global.error << "\n\n" << AppHelp(app);
    return Failed(*global.error);
  }
  if (global.SwitchOn("help")) {
    io.out << AppHelp(app);
    return Done();
  }
  if (global.SwitchOn("version")) {
    io.out << VersionLine(app);
    return Done();
  }
  if (command != nullptr) {
    const OptionContext app_context(app.options, global);
    // subspan(1) drops the command name; app_context lives through the whole RunCommand call, as
    // the chained context needs.
    return RunCommand(run, *command, std::span<const std::string>(global.positional).subspan(1), app_context);
  }
  // No command matched: no arguments show the application help, an unknown name gives status 3.
  return ShowHelpTopic(run, global.positional);
}

}  // namespace qm::cli
