#include "e2e/e2e_fixture.h"

#include <regex>
#include <sstream>

namespace qm::e2e {

std::string Screen(const std::string& out) {
  std::string screen;
  std::istringstream in(out);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) screen.push_back('\n');
    first = false;
    const auto cr = line.rfind('\r');
    screen += cr == std::string::npos ? line : line.substr(cr + 1);
  }
  if (!out.empty() && out.back() == '\n') screen.push_back('\n');
  static const std::regex time_field(R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  static const std::regex elapsed(R"re(耗时[0-9.hmsµn]+)re");
  return std::regex_replace(std::regex_replace(screen, time_field, "time=T"), elapsed, "耗时D");
}

std::vector<std::vector<std::string>> Records(const std::string& data_file) {
  std::vector<std::vector<std::string>> records;
  std::istringstream in(test::ReadFile(data_file));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    records.push_back(fields);
  }
  return records;
}

E2E::E2E() { WriteConfig(); }

void E2E::WriteConfig(int sign_way, const std::string& extra) {
  std::string yaml = "signWay: " + std::to_string(sign_way) + "\n";
  yaml += "ipaAddress: \"" + service_.address() + "\"\n";
  yaml += "ipaAddressTLS: \"" + service_.address() + "\"\n";
  yaml += "address: \"" + service_.address() + "\"\n";
  yaml += "timeoutSec: 20\n";
  yaml += "certAlias: demo\n";
  yaml += "dataFilePath: \"" + DataFile() + "\"\n";
  if (with_syslog_) yaml += "syslogAddress: \"" + syslog_.address() + "\"\n";
  yaml += extra;
  test::WriteFile(dir_ / "configs/config.yaml", yaml);
}

test::RunResult E2E::Quill(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
  args.insert(args.begin(), test::ProgramPath());
  test::RunOptions options;
  options.cwd = dir_.path();
  env.emplace("http_proxy", std::nullopt);
  env.emplace("HTTP_PROXY", std::nullopt);
  env.emplace("https_proxy", std::nullopt);
  env.emplace("HTTPS_PROXY", std::nullopt);
  env.emplace("all_proxy", std::nullopt);
  env.emplace("ALL_PROXY", std::nullopt);
  options.env = std::move(env);
  return test::Run(args, options);
}

std::string E2E::File(const std::string& name, const std::string& content) {
  test::WriteFile(dir_ / name, content);
  return dir_ / name;
}

std::vector<std::string> E2E::Audit(std::size_t count) {
  std::vector<std::string> messages;
  for (const auto& datagram : syslog_.Receive(count, std::chrono::seconds(5))) {
    const auto json = datagram.find(": {");
    messages.push_back(json == std::string::npos ? datagram : datagram.substr(json + 2));
  }
  return messages;
}

}  // namespace qm::e2e
