#include "config/decode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/scalar.h"

namespace qm::config {
namespace {

using Entry = DirEntry;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Keys that are lists or mappings have no text and so match nothing.
std::string KeyText(const YAML::Node& key) { return key.IsScalar() ? key.Scalar() : std::string(); }

// The value of `name` in `map`, matched without regard to case. When the
// file repeats a key in different spellings the last one counts.
std::optional<YAML::Node> Find(const YAML::Node& map, std::string_view name) {
  const std::string wanted = Lower(std::string(name));
  std::optional<YAML::Node> found;
  for (const auto& kv : map) {
    if (Lower(KeyText(kv.first)) == wanted) found = kv.second;
  }
  return found;
}

bool IsPlain(const YAML::Node& n) {
  // yaml-cpp marks quoted and block scalars "!" and plain ones "?"; an
  // explicit !!str also keeps the text as written.
  const std::string& tag = n.Tag();
  return tag != "!" && tag != "tag:yaml.org,2002:str";
}

std::string Describe(const YAML::Node& n) {
  if (n.IsSequence()) return "a list";
  if (n.IsMap()) return "a mapping";
  return "the value \"" + n.Scalar() + "\"";
}

// The scalar held by `n`, or an error when `field` got a list or mapping.
Expected<Scalar> AsScalar(const YAML::Node& n, const std::string& field, const char* wanted) {
  if (n.IsNull()) return Scalar{};
  if (!n.IsScalar()) return Error{"'" + field + "' expected " + wanted + ", got " + Describe(n)};
  return Resolve(n.Scalar(), IsPlain(n));
}

using Member = std::variant<std::string SignVerifyConfig::*, bool SignVerifyConfig::*, long long SignVerifyConfig::*>;

struct ScalarField {
  const char* key;
  Member member;
};

const ScalarField kScalarFields[] = {
    {"syslogAddress", &SignVerifyConfig::SyslogAddress}, {"dataFilePath", &SignVerifyConfig::DataFilePath},
    {"enableTLS", &SignVerifyConfig::EnableTLS},         {"tls", &SignVerifyConfig::Tls},
    {"ipaAddress", &SignVerifyConfig::IpaAddress},       {"ipaAddressTLS", &SignVerifyConfig::IpaAddressTLS},
    {"appKey", &SignVerifyConfig::AppKey},               {"address", &SignVerifyConfig::Address},
    {"timeoutSec", &SignVerifyConfig::TimeoutSec},       {"certAlias", &SignVerifyConfig::CertAlias},
    {"concurrency", &SignVerifyConfig::Concurrency},     {"retries", &SignVerifyConfig::Retries},
};

Expected<std::string> TextValue(const YAML::Node& n, const std::string& field) {
  auto s = AsScalar(n, field, "a text");
  if (!s) return s.error();
  return ToText(*s);
}

Status SetScalar(SignVerifyConfig& config, const ScalarField& f, const YAML::Node& n) {
  const std::string field = f.key;
  if (auto p = std::get_if<std::string SignVerifyConfig::*>(&f.member)) {
    auto v = TextValue(n, field);
    if (!v) return v.error();
    config.**p = *v;
  } else if (auto p = std::get_if<bool SignVerifyConfig::*>(&f.member)) {
    auto s = AsScalar(n, field, "a boolean");
    if (!s) return s.error();
    auto v = ToBoolean(*s, field);
    if (!v) return v.error();
    config.**p = *v;
  } else {
    auto s = AsScalar(n, field, "an integer");
    if (!s) return s.error();
    auto v = ToInteger(*s, field);
    if (!v) return v.error();
    config.*std::get<long long SignVerifyConfig::*>(f.member) = *v;
  }
  return std::nullopt;
}

// `signList` / `verifyList`: absent, null or an empty mapping leave no
// sub-record, so the commands can tell "not configured" from "empty path".
Status DecodeListConfig(const YAML::Node& root, const std::string& key, std::optional<ListConfig>& out) {
  auto n = Find(root, key);
  if (!n || n->IsNull()) return std::nullopt;
  if (!n->IsMap()) return Error{"'" + key + "' expected a mapping, got " + Describe(*n)};
  if (n->size() == 0) return std::nullopt;
  ListConfig config;
  if (auto path = Find(*n, "listFilePath")) {
    auto v = TextValue(*path, key + ".listFilePath");
    if (!v) return v.error();
    config.ListFilePath = *v;
  }
  out = std::move(config);
  return std::nullopt;
}

Expected<Entry> DecodeEntry(const YAML::Node& map, bool lower_keys, const std::string& field) {
  Entry entry;
  for (const auto& kv : map) {
    const std::string key = lower_keys ? Lower(KeyText(kv.first)) : KeyText(kv.first);
    auto v = TextValue(kv.second, field + "." + key);
    if (!v) return v.error();
    // A repeated key: the last one counts.
    if (key == "directory") entry.directory = *v;
    if (key == "regexps") entry.regexps = *v;
  }
  return entry;
}

// `signDir` / `verifyDir`: a list of mappings. One mapping written in place
// of the list is a list of that entry; being reached through mappings only,
// its keys are lower-cased, unlike the keys of entries inside a list.
Status DecodeDirs(const YAML::Node& root, const std::string& key, std::vector<Entry>& out) {
  auto n = Find(root, key);
  if (!n || n->IsNull()) return std::nullopt;
  if (n->IsMap()) {
    if (n->size() == 0) return std::nullopt;
    auto entry = DecodeEntry(*n, true, key);
    if (!entry) return entry.error();
    out.push_back(std::move(*entry));
    return std::nullopt;
  }
  if (!n->IsSequence()) return Error{"'" + key + "' expected a list, got " + Describe(*n)};
  for (std::size_t i = 0; i < n->size(); ++i) {
    const YAML::Node item = (*n)[i];
    const std::string field = key + "[" + std::to_string(i) + "]";
    if (item.IsNull()) {
      out.emplace_back();
      continue;
    }
    if (!item.IsMap()) return Error{"'" + field + "' expected a mapping, got " + Describe(item)};
    auto entry = DecodeEntry(item, false, field);
    if (!entry) return entry.error();
    out.push_back(std::move(*entry));
  }
  return std::nullopt;
}

// ---- opt-in keys ----------------------------------------------------------------
// Their values are names matched without regard to case, like the keys
// themselves: operators write "TCP" or "LOCAL0" as often as "tcp".

template <class T>
struct Named {
  std::string_view name;
  T value;
};

constexpr Named<SyslogFormatKind> kSyslogFormats[] = {{"rfc3164", SyslogFormatKind::kRfc3164},
                                                      {"rfc5424", SyslogFormatKind::kRfc5424}};
// Only the facilities an audit trail may sensibly claim: the others (mail,
// news, uucp, lpr, cron, ftp, syslog...) belong to particular system services,
// and 12 to 15 have no names that servers agree on.
constexpr Named<int> kSyslogFacilities[] = {
    {"kern", 0},    {"user", 1},    {"daemon", 3},  {"auth", 4},    {"authpriv", 10}, {"local0", 16},
    {"local1", 17}, {"local2", 18}, {"local3", 19}, {"local4", 20}, {"local5", 21},   {"local6", 22},
    {"local7", 23}};
constexpr Named<SyslogTransportKind> kSyslogTransports[] = {{"udp", SyslogTransportKind::kUdp},
                                                            {"tcp", SyslogTransportKind::kTcp}};
constexpr Named<ProgressMode> kProgressModes[] = {
    {"always", ProgressMode::kAlways}, {"auto", ProgressMode::kAuto}, {"never", ProgressMode::kNever}};

constexpr Named<SkipMode> kSkipModes[] = {
    {"digest", SkipMode::kDigest}, {"stat", SkipMode::kStat}, {"recorded", SkipMode::kRecorded}};

// The value of the name `key` from `table`; nullopt when the key is absent,
// null or empty.
template <class T, std::size_t N>
Expected<std::optional<T>> DecodeName(const YAML::Node& root, const std::string& key, const Named<T> (&table)[N],
                                      std::string_view when_empty) {
  auto n = Find(root, key);
  if (!n) return std::optional<T>();
  auto s = AsScalar(*n, key, "a text");
  if (!s) return s.error();
  const std::string text = ToText(*s);
  if (text.empty()) return std::optional<T>();
  for (const Named<T>& entry : table) {
    if (Lower(text) == entry.name) return std::optional<T>(entry.value);
  }
  std::string accepted;
  for (std::size_t i = 0; i < N; ++i) {
    accepted.append(i == 0 ? "" : i + 1 == N ? " or " : ", ").append(table[i].name);
  }
  return Error{"'" + key + "' accepts " + accepted + std::string(when_empty) + ", got \"" + text + "\""};
}

// Statuses the program gives for its own reasons, which a failed batch must
// not be mistaken for; beyond 255 the system would keep only the low byte.
Expected<int> DecodeExitStatus(const YAML::Node& root, const std::string& key) {
  auto n = Find(root, key);
  if (!n) return 0;
  auto s = AsScalar(*n, key, "an integer");
  if (!s) return s.error();
  auto v = ToInteger(*s, key);
  if (!v) return v.error();
  const std::int64_t status = *v;
  if (status == 0 || (status >= 4 && status <= 255 && status != 130 && status != 143)) return static_cast<int>(status);
  return Error{"'" + key + "' accepts 0 (off) or a status from 4 to 255 other than 130 and 143, got " +
               std::to_string(status)};
}

// A switch written as a YAML boolean (true, false, yes, no, on, off); a
// number or a word such as "enabled" is refused rather than guessed at.
Status DecodeSwitch(const YAML::Node& root, const std::string& key, bool& value) {
  auto n = Find(root, key);
  if (!n) return std::nullopt;
  auto s = AsScalar(*n, key, "true or false");
  if (!s) return s.error();
  if (s->kind == Scalar::Kind::kNull) return std::nullopt;
  if (s->kind != Scalar::Kind::kBool) return Error{"'" + key + "' accepts true or false, got \"" + s->text + "\""};
  value = s->boolean;
  return std::nullopt;
}

Status DecodeOptInKeys(const YAML::Node& root, SignVerifyConfig& config) {
  auto format = DecodeName(root, "syslogFormat", kSyslogFormats, " (empty: the classic line)");
  if (!format) return format.error();
  config.SyslogFormat = format->value_or(SyslogFormatKind::kClassic);
  auto facility = DecodeName(root, "syslogFacility", kSyslogFacilities, "");
  if (!facility) return facility.error();
  config.SyslogFacility = *facility;
  auto transport = DecodeName(root, "syslogTransport", kSyslogTransports, "");
  if (!transport) return transport.error();
  config.SyslogTransport = transport->value_or(SyslogTransportKind::kUdp);
  if (auto n = Find(root, "reportFile")) {
    auto v = TextValue(*n, "reportFile");
    if (!v) return v.error();
    config.ReportFile = *v;
  }
  auto status = DecodeExitStatus(root, "failureExitStatus");
  if (!status) return status.error();
  config.FailureExitStatus = *status;
  if (auto n = Find(root, "auditSpool")) {
    auto v = TextValue(*n, "auditSpool");
    if (!v) return v.error();
    config.AuditSpool = *v;
  }
  if (Status s = DecodeSwitch(root, "sealDataFile", config.SealDataFile)) return s;
  if (Status s = DecodeSwitch(root, "pruneMissing", config.PruneMissing)) return s;
  if (auto n = Find(root, "metricsFile")) {
    auto v = TextValue(*n, "metricsFile");
    if (!v) return v.error();
    config.MetricsFile = *v;
  }
  auto progress = DecodeName(root, "progress", kProgressModes, " (empty: always)");
  if (!progress) return progress.error();
  config.Progress = progress->value_or(ProgressMode::kAlways);
  auto skip = DecodeName(root, "skipUnchanged", kSkipModes, " (empty: every file signed)");
  if (!skip) return skip.error();
  config.SkipUnchanged = skip->value_or(SkipMode::kOff);
  return std::nullopt;
}

}  // namespace

Expected<SignVerifyConfig> Decode(const YAML::Node& root) {
  SignVerifyConfig config;
  if (!root.IsDefined() || root.IsNull()) return config;
  if (!root.IsMap()) {
    return Error{"While parsing config: yaml: line " + std::to_string(root.Mark().line + 1) + ": the top level is " +
                 Describe(root) + ", not a mapping"};
  }
  for (const ScalarField& f : kScalarFields) {
    auto n = Find(root, f.key);
    if (!n) continue;
    if (Status s = SetScalar(config, f, *n)) return *s;
  }
  if (auto n = Find(root, "signWay")) {
    auto s = AsScalar(*n, "signWay", "an integer");
    if (!s) return s.error();
    auto v = ToInteger(*s, "signWay");
    if (!v) return v.error();
    config.SignWay = DecodeSignMode(*v);
  }
  if (Status s = DecodeListConfig(root, "signList", config.SignList)) return *s;
  if (Status s = DecodeDirs(root, "signDir", config.SignDir)) return *s;
  if (Status s = DecodeListConfig(root, "verifyList", config.VerifyList)) return *s;
  if (Status s = DecodeDirs(root, "verifyDir", config.VerifyDir)) return *s;
  if (Status s = DecodeOptInKeys(root, config)) return *s;
  return config;
}

}  // namespace qm::config
