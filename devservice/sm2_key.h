#pragma once
// The SM2 key the development service signs with, and the Base64 form that
// digests and signatures travel in.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace qm::devservice {

class Sm2Key {
 public:
  // A fresh key pair, or nothing with `error` set.
  static std::optional<Sm2Key> Generate(std::string* error);
  // The SM2 private key in the PEM file at `path`, or nothing with `error` set
  // (also when the file holds a key of another kind).
  static std::optional<Sm2Key> Load(const std::string& path, std::string* error);

  // The DER-encoded SM2 signature of `digest` (taken as the already hashed
  // message), or "" when signing fails. Safe to call from several threads.
  std::string Sign(std::string_view digest) const;
  // Whether `signature` is this key's signature of `digest`.
  bool Verify(std::string_view digest, std::string_view signature) const;

 private:
  explicit Sm2Key(EVP_PKEY* key);
  std::shared_ptr<EVP_PKEY> key_;
};

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// The bytes of a standard padded Base64 text; nothing when the text is not
// one (wrong length, foreign characters, misplaced padding).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace qm::devservice
