#include "support/md5.h"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/log.h"
#include "support/stream_writer.h"

namespace {

// Large enough to keep the per-call overhead negligible, small enough to stay in cache.
constexpr size_t kReadBlock = 256 * 1024;

// The digest's implementation, looked up in the crypto library once: EVP_md5() makes every
// start of a digest look it up again, which cost more than digesting a small file's bytes.
// Kept for the life of the process (never freed: digests may run until exit).
const EVP_MD* Md5Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched ? fetched : EVP_md5();
  }();
  return method;
}

}  // namespace

struct TMD5::TContext {
  EVP_MD_CTX* ctx = nullptr;
  ~TContext() { EVP_MD_CTX_free(ctx); }
};

TMD5::TMD5() : FContext(std::make_unique<TContext>()) {
  FContext->ctx = EVP_MD_CTX_new();
  if (!FContext->ctx) throw std::bad_alloc();
  Reset();
}

TMD5::~TMD5() = default;

void TMD5::Reset() {
  if (EVP_DigestInit_ex(FContext->ctx, Md5Method(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available from the crypto library");
  }
}

void TMD5::Update(const void* data, size_t count) {
  if (count == 0) return;
  if (EVP_DigestUpdate(FContext->ctx, data, count) != 1) throw std::runtime_error("MD5 update failed");
}

TMD5Digest TMD5::Final() {
  TMD5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(FContext->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("MD5 final failed");
  }
  Reset();
  return digest;
}

std::string MD5ToText(const TMD5Digest& digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

TMD5Digest MD5OfBuffer(const void* data, size_t count) {
  TMD5 md5;
  md5.Update(data, count);
  return md5.Final();
}

std::string MD5Text(std::string_view data) { return MD5ToText(MD5OfBuffer(data.data(), data.size())); }

bool MD5OfStream(TStream& stream, TMD5Digest& digest) {
  int64_t saved = -1;
  try {
    saved = stream.Position();
    stream.SetPosition(0);
    TMD5 md5;
    // Not zeroed first: the reads fill it, and zeroing the whole block cost more than
    // digesting a small file.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
    while (true) {
      const size_t n = stream.Read(buffer.get(), kReadBlock);
      if (n == 0) break;
      md5.Update(buffer.get(), n);
    }
    digest = md5.Final();
    stream.SetPosition(saved);
    return true;
  } catch (...) {
    BW_LOG_CAUGHT();
    try {
      if (saved >= 0) stream.SetPosition(saved);
    } catch (...) {
    }
    return false;
  }
}

bool MD5OfFile(const std::string& path, TMD5Digest& digest) {
  try {
    TFileStream file(path, TFileStream::TMode::Read);
    return MD5OfStream(file, digest);
  } catch (...) {
    BW_LOG_CAUGHT();
    return false;
  }
}
