#include "config/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "config/decode.h"
#include "platform/platform.h"

namespace qm::config {
namespace {

std::mutex g_load_lock;

// `path` relative to the working directory, cleaned lexically so that the
// messages show one canonical spelling of the file.
Expected<std::string> AbsolutePath(const std::string& path) {
  std::error_code ec;
  // An empty path names the working directory itself, as "." does.
  std::filesystem::path abs = std::filesystem::absolute(path.empty() ? std::string(".") : path, ec);
  if (ec) return Error{"getwd: " + ec.message()};
  abs = abs.lexically_normal();
  std::string text = abs.string();
  // lexically_normal keeps a trailing separator ("/a/b/" for "/a/b/.").
  if (abs.has_relative_path() && !abs.has_filename()) text = abs.parent_path().string();
  return text;
}

Expected<SignVerifyConfig> LoadFrom(const std::string& path) {
  auto abs = AbsolutePath(path);
  if (!abs) return abs.error();
  auto content = platform::ReadWholeFile(*abs);
  if (!content) return content.error();
  YAML::Node root;
  try {
    root = YAML::Load(*content);
  } catch (const YAML::Exception& e) {
    return Error{std::string("While parsing config: ") + e.what()};
  }
  return Decode(root);
}

}  // namespace

SignMode DecodeSignMode(long long number) {
  switch (number) {
    case 1:
      return SignMode::kCipherHttp;
    case 2:
      return SignMode::kCipherHttps;
    case 3:
      return SignMode::kServer;
    default:
      return SignMode::kUnknown;
  }
}

int EffectiveConcurrency(const SignVerifyConfig& config) {
  return static_cast<int>(std::clamp(config.Concurrency, 1LL, kMaxConcurrency));
}

long long EffectiveRetries(const SignVerifyConfig& config) { return std::max(config.Retries, 0LL); }

SignVerifyConfig Load(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_load_lock);
  auto config = LoadFrom(path);
  if (!config) throw Stop("could not load config form the path: " + path + ", the error is :" + config.error().text);
  return std::move(*config);
}

}  // namespace qm::config
