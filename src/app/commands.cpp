#include "app/commands.h"

#include "command/commands.h"
#include "config/config.h"
#include "platform/platform.h"
#include "report/console.h"
#include "service/http_client.h"

namespace qm::app {
namespace {

// The run of one command: the configuration named by the "config" option
// (an unloadable file stops the run), the process-wide service client and
// standard output.
command::Run MakeRun(const cli::Context& ctx) {
  return command::Run(config::Load(ctx.String("config")), service::ServiceClient, report::StdoutConsole());
}

// The command line's inputs handed to each command.
Status SignOne(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::SignOne(run, ctx.String("path"));
}
Status SignDir(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::SignDir(run, ctx.String("path"), ctx.String("r"));
}
Status SignList(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::SignList(run, ctx.String("path"));
}
Status VerifyOne(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::VerifyOne(run, ctx.String("path"));
}
Status VerifyDir(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::VerifyDir(run, ctx.String("path"), ctx.String("r"));
}
Status VerifyList(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::VerifyList(run, ctx.String("path"));
}
Status VerifySigned(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::VerifySigned(run);
}
Status ListSigned(const cli::Context& ctx) {
  command::Run run = MakeRun(ctx);
  return command::ListSigned(run);
}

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
                  cli::Action action) {
  cli::Command c;
  c.name = std::move(name);
  c.alias = std::move(alias);
  c.usage = std::move(usage);
  c.options = std::move(options);
  c.options.push_back(Config());
  c.action = std::move(action);
  return c;
}

}  // namespace

cli::Application BuildApplication(std::string program) {
  cli::Application app;
  app.name = "Quillmark";
  app.usage = "Quillmark";
  app.usage_text = "Quillmark";
  app.version = "1.0";
  app.program = std::move(program);
  app.options = {Config()};
  app.commands = {
      Make("signOne", "so", "FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)",
           {Text("path", "p", "签名单个文件", true)}, SignOne),
      Make("signDir", "sd", "签名文件夹指定文件", {Text("path", "p", "签名文件夹"), Text("regex", "r", "匹配符")},
           SignDir),
      Make("signList", "sl", "签名文件列表", {Text("path", "", "签名文件列表里的文件")}, SignList),
      Make("verifyOne", "vo", "FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)",
           {Text("path", "p", "验签单个文件", true)}, VerifyOne),
      Make("verifyDir", "vd", "验签文件夹指定文件", {Text("path", "p", "验签文件夹"), Text("regex", "r", "匹配符")},
           VerifyDir),
      Make("verifyList", "vl", "验签文件列表", {Text("path", "", "验签文件列表里的文件")}, VerifyList),
      Make("verifySigned", "vs", "验签已签名文件", {}, VerifySigned),
      Make("list", "l", "列出签名数据存放文件里面的所有文件名", {}, ListSigned),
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
