#include "app/commands.h"

#include "base/version.h"
#include "platform/platform.h"
#include "sign/sign.h"
#include "verify/verify.h"

namespace qm::app {
namespace {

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
  app.version = QM_VERSION;
  app.program = std::move(program);
  app.options = {Config()};
  app.commands = {
      Make("signOne", "so", "FILE 跟文件名，签名单个文件(example:signOne e:\\test\\test)",
           {Text("path", "p", "签名单个文件", true)}, sign::RunSignOne),
      Make("signDir", "sd", "签名文件夹指定文件", {Text("path", "p", "签名文件夹"), Text("regex", "r", "匹配符")},
           sign::RunSignDir),
      Make("signList", "sl", "签名文件列表", {Text("path", "", "签名文件列表里的文件")}, sign::RunSignList),
      Make("verifyOne", "vo", "FILE 跟文件名，验签单个文件(example:verifyOne e:\\test\\test)",
           {Text("path", "p", "验签单个文件", true)}, verify::RunVerifyOne),
      Make("verifyDir", "vd", "验签文件夹指定文件", {Text("path", "p", "验签文件夹"), Text("regex", "r", "匹配符")},
           verify::RunVerifyDir),
      Make("verifyList", "vl", "验签文件列表", {Text("path", "", "验签文件列表里的文件")}, verify::RunVerifyList),
      Make("verifySigned", "vs", "验签已签名文件", {}, verify::RunVerifySigned),
      Make("list", "l", "列出签名数据存放文件里面的所有文件名", {}, verify::RunList),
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
