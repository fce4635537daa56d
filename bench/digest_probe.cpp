// The digest references of bench/run.
//
//   qm_bench_digest kernel FILE ROUNDS
//     Loads FILE into memory, then ROUNDS times digests the buffer with
//     libgcrypt's one-shot SM3 ("raw") and the file through
//     qm::digest::Hash ("hash"), in alternating order, printing one
//     "<kind> <seconds>" line each.
//     The file is read once first, so Hash reads from the page cache and
//     the two differ only in what Hash adds around the SM3 kernel.
//
//   qm_bench_digest files LIST
//     Digests every file named in LIST (one path a line) through Hash, one
//     after another: the digest work of a signing batch without its network.
#include <gcrypt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "digest/hash.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool ReadWhole(const char* path, std::vector<unsigned char>* out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out->insert(out->end(), chunk, chunk + n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Hash over one file; false (with a message) when it cannot be digested.
bool HashFile(const std::string& path, qm::digest::Digest* digest) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::cerr << "cannot open " << path << "\n";
    return false;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);  // as the tool reads a file it digests
  auto result = qm::digest::Hash(file);
  std::fclose(file);
  if (!result) {
    std::cerr << path << ": " << result.error().text << "\n";
    return false;
  }
  *digest = *result;
  return true;
}

int Kernel(const char* path, int rounds) {
  std::vector<unsigned char> buffer;
  if (!ReadWhole(path, &buffer)) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  qm::digest::Digest raw{};
  qm::digest::Digest hashed{};
  // Hash initialises libgcrypt; run it once before the raw kernel needs it.
  if (!HashFile(path, &hashed)) return 1;
  for (int round = 0; round < rounds; ++round) {
    // The order alternates so that neither side always runs second.
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((round + side) % 2 == 0) {
        gcry_md_hash_buffer(GCRY_MD_SM3, raw.data(), buffer.data(), buffer.size());
        std::cout << "raw " << Seconds(start) << "\n";
      } else {
        if (!HashFile(path, &hashed)) return 1;
        std::cout << "hash " << Seconds(start) << "\n";
      }
    }
    if (raw != hashed) {
      std::cerr << "the two digests differ\n";
      return 1;
    }
  }
  return 0;
}

int Files(const char* list) {
  std::ifstream in(list);
  if (!in) {
    std::cerr << "cannot open " << list << "\n";
    return 1;
  }
  std::string path;
  qm::digest::Digest digest{};
  while (std::getline(in, path)) {
    if (!path.empty() && !HashFile(path, &digest)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "kernel") == 0) return Kernel(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "files") == 0) return Files(argv[2]);
  std::cerr << "usage: qm_bench_digest kernel FILE ROUNDS | files LIST\n";
  return 2;
}
