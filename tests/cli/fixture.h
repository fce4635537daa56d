#pragma once
// A small application record shaped like the real one: an application
// option with a placeholder, a command with a required option, a command
// whose option has no alias, and a command without options.

#include <string>
#include <vector>

#include "cli/model.h"

namespace qm::cli::testing {

inline Option TextOption(std::string name, std::string alias, std::string usage, std::string default_value = "",
                         bool required = false) {
  Option o;
  o.name = std::move(name);
  o.alias = std::move(alias);
  o.usage = std::move(usage);
  o.default_value = std::move(default_value);
  o.required = required;
  return o;
}

inline Option ConfigOption() { return TextOption("config", "c", "Load configuration from `FILE`", "configs/config.yaml"); }

inline Application SampleApp(Action action = nullptr) {
  Application app;
  app.name = "Quillmark";
  app.usage = "Quillmark";
  app.usage_text = "Quillmark";
  app.version = "1.0";
  app.program = "qm";
  app.options = {ConfigOption()};
  Command one;
  one.name = "signOne";
  one.alias = "so";
  one.usage = "签名单个文件";
  one.options = {TextOption("path", "p", "签名单个文件", "", true), ConfigOption()};
  one.action = action;
  Command dir;
  dir.name = "signDir";
  dir.alias = "sd";
  dir.usage = "签名文件夹指定文件";
  dir.options = {TextOption("path", "p", "签名文件夹"), TextOption("regex", "r", "匹配符"), ConfigOption()};
  dir.action = action;
  Command list;
  list.name = "signList";
  list.alias = "sl";
  list.usage = "签名文件列表";
  list.options = {TextOption("path", "", "签名文件列表里的文件"), ConfigOption()};
  list.action = action;
  Command listed;
  listed.name = "list";
  listed.alias = "l";
  listed.usage = "列出所有文件名";
  listed.options = {ConfigOption()};
  listed.action = action;
  app.commands = {one, dir, list, listed};
  return app;
}

}  // namespace qm::cli::testing
