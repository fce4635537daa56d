/*
 * Holds an SM2 key in OpenSSL's EVP form, made fresh or read from a PEM file, and signs or
 * verifies already hashed digests with it through a new EVP_PKEY_CTX on each call. The Base64
 * helpers carry digests and signatures as padded text, with decoding checked strictly before
 * OpenSSL sees the text.
 */
#include "sm2_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <vector>

namespace qm::devservice {

namespace {

// Formats the oldest queued OpenSSL error and empties the queue, so a later failure is not
// reported with a leftover code.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

// The shared_ptr frees the key with EVP_PKEY_free when the last copy of this Sm2Key goes, so
// copies share one key.
Sm2Key::Sm2Key(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

std::optional<Sm2Key> Sm2Key::Generate(std::string* error) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  if (key == nullptr) {
    *error = "cannot generate an SM2 key: " + OpenSslError();
    return std::nullopt;
  }
  return Sm2Key(key);
}

std::optional<Sm2Key> Sm2Key::Load(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) {
    *error = "cannot read a private key from " + path + ": " + OpenSslError();
    return std::nullopt;
  }
  // A readable key of another algorithm is freed here, because no Sm2Key takes ownership of it.
  if (!EVP_PKEY_is_a(key, "SM2")) {
    EVP_PKEY_free(key);
    *error = path + " holds no SM2 key";
    return std::nullopt;
  }
  return Sm2Key(key);
}

std::string Sm2Key::Sign(std::string_view digest) const {
  CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
  const auto* tbs = reinterpret_cast<const unsigned char*>(digest.data());
  std::size_t size = 0;
  // The first EVP_PKEY_sign, given no output buffer, only reports the largest signature size into
  // size.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &size, tbs, digest.size()) != 1) {
    ERR_clear_error();
    return "";
  }
  std::string signature(size, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, tbs, digest.size()) != 1) {
    ERR_clear_error();
    return "";
  }
  // The second call writes the actual DER length into size, which can be below the maximum, so the
  // string is cut to it.
  signature.resize(size);
  return signature;
}

bool Sm2Key::Verify(std::string_view digest, std::string_view signature) const {
  CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  // Cleared whether verification passed or failed, so a rejected signature leaves nothing queued.
  ERR_clear_error();
  return ok;
}

std::string Base64Encode(std::string_view data) {
  // Four characters per started three-byte group, plus one for the NUL that EVP_EncodeBlock
  // writes: 5 bytes give 4*((5+2)/3)+1 = 9, and n comes back as 8.
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // EVP_DecodeBlock skips blanks and ignores where padding stands, so check the
  // strict form first and count the padding off the decoded length.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // An '=' is accepted only in the last two positions, and any non-'=' after one fails on
      // padding > 0, so "ab=c" is rejected at 'c'.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (!alpha || padding > 0) {
      return std::nullopt;
    }
  }
  std::string data(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts each padding character as a zero byte: "abc=" gives n = 3, and dropping
  // one padding byte leaves 2.
  data.resize(static_cast<std::size_t>(n) - padding);
  return data;
}

}  // namespace qm::devservice
