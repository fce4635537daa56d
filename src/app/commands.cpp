#include "app/commands.h"

#include <functional>

#include "base/version.h"
#include "command/commands.h"
#include "config/config.h"
#include "platform/platform.h"
#include "report/console.h"
#include "report/report_file.h"
#include "service/http_client.h"

namespace qm::app {
namespace {

using Body = std::function<Status(command::Run&, const cli::Context&)>;

// A command action that builds the run of the command `name` (the
// configuration named by the "config" option, which stops the run when it
// cannot be loaded; the process-wide service client; standard output) and
// hands it, with the command line, to `body`. A command that ran to its end
// exits with 0, or with the configured failureExitStatus when a batch of it
// had failed or unsigned files.
cli::Action WithRun(const std::string& name, Body body) {
  return [name, body = std::move(body)](const cli::Context& ctx) -> Expected<int> {
    command::Run run(config::Load(ctx.String("config")), service::ServiceClient, report::StdoutConsole(), name);
    Status error;
    try {
      error = body(run, ctx);
    } catch (const Stop&) {
      run.WriteMetrics(false);  // an interrupt, or a data file that could not be written
      throw;
    }
    run.WriteMetrics(!error);
    if (error) return *error;
    return report::ExitStatusFor(run.had_failures(), run.config().FailureExitStatus);
  };
}

constexpr service::Operation kSign = service::Operation::kSign;
constexpr service::Operation kVerify = service::Operation::kVerify;

cli::Option Text(std::string name, std::string alias, std::string usage, bool required = false) {
  cli::Option o;
  o.name = std::move(name);
  o.alias = std::move(alias);
  o.usage = std::move(usage);
  o.required = required;
  return o;
}

cli::Option Config() {
  cli::Option o = Text("config", "c", "Load configuration from `FILE`");
  o.default_value = "configs/config.yaml";
  return o;
}

// A command whose options are `options` followed by `config`.
cli::Command Make(std::string name, std::string alias, std::string usage, std::vector<cli::Option> options,
                  Body body) {
  cli::Command c;
  c.name = std::move(name);
  c.alias = std::move(alias);
  c.usage = std::move(usage);
  c.options = std::move(options);
  c.options.push_back(Config());
  c.action = WithRun(c.name, std::move(body));
  return c;
}

}  // namespace

cli::Application BuildApplication(std::string program) {
  cli::Application app;
  app.name = "Quillmark";
  app.usage = "Quillmark";
  app.usage_text = "Quillmark";
  app.version = QM_VERSION;
  app.program = std::move(program);
  app.options = {Config()};
  app.commands = {
      Make("signOne", "so", "FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)",
           {Text("path", "p", "签名单个文件", true)},
           [](command::Run& run, const cli::Context& ctx) { return command::SignOne(run, ctx.String("path")); }),
      Make("signDir", "sd", "签名文件夹指定文件", {Text("path", "p", "签名文件夹"), Text("regex", "r", "匹配符")},
           [](command::Run& run, const cli::Context& ctx) {
             return command::DirCommand(run, kSign, ctx.String("path"), ctx.String("r"));
           }),
      Make("signList", "sl", "签名文件列表", {Text("path", "", "签名文件列表里的文件")},
           [](command::Run& run, const cli::Context& ctx) {
             return command::ListCommand(run, kSign, ctx.String("path"));
           }),
      Make("verifyOne", "vo", "FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)",
           {Text("path", "p", "验签单个文件", true)},
           [](command::Run& run, const cli::Context& ctx) { return command::VerifyOne(run, ctx.String("path")); }),
      Make("verifyDir", "vd", "验签文件夹指定文件", {Text("path", "p", "验签文件夹"), Text("regex", "r", "匹配符")},
           [](command::Run& run, const cli::Context& ctx) {
             return command::DirCommand(run, kVerify, ctx.String("path"), ctx.String("r"));
           }),
      Make("verifyList", "vl", "验签文件列表", {Text("path", "", "验签文件列表里的文件")},
           [](command::Run& run, const cli::Context& ctx) {
             return command::ListCommand(run, kVerify, ctx.String("path"));
           }),
      Make("verifySigned", "vs", "验签已签名文件", {},
           [](command::Run& run, const cli::Context&) { return command::VerifySigned(run); }),
      Make("list", "l", "列出签名数据存放文件里面的所有文件名", {},
           [](command::Run& run, const cli::Context&) { return command::ListSigned(run); }),
  };
  return app;
}

std::string ProgramName(std::string_view argv0) {
  const std::string_view separators = platform::IsWindows() ? "/\\" : "/";
  const auto is_separator = [&](char c) { return separators.find(c) != std::string_view::npos; };
  if (argv0.empty()) return ".";
  while (!argv0.empty() && is_separator(argv0.back())) argv0.remove_suffix(1);
  if (argv0.empty()) return std::string(1, separators.front());
  if (const auto last = argv0.find_last_of(separators); last != std::string_view::npos) argv0.remove_prefix(last + 1);
  return std::string(argv0);
}

}  // namespace qm::app
