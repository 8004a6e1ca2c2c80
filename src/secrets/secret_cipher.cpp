/*
 * Converts secrets to and from the text kept in storage, in two forms. The current one is built in
 * a single buffer of nonce, ciphertext and tag, which is Base64-encoded behind a prefix;
 * decryption cuts the same buffer up by the same two lengths. The older one XORs each byte with a
 * repeating label and writes hex, so the same XOR undoes it. No state is kept between calls, and
 * the vault key is passed in.
 */
#include "secrets/secret_cipher.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/base64.h"
#include "core/text.h"
#include "platform/random.h"

namespace quillmar::secrets {

namespace {

// Both lengths are part of the stored layout, so changing either makes existing values unreadable.
// A 5-byte secret takes 12 + 5 + 16 = 33 bytes before Base64.
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

// Older installations masked secrets with this label; it must never change.
constexpr std::string_view kLegacyLabel =
    "com.quillmar.desktop:local-secrets:obfuscation:label:v01";
static_assert(kLegacyLabel.size() == 56);

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> encrypt_secret_value(const VaultKey& key, std::string_view plaintext) {
  // GCM's limit for one message under one nonce.
  if (plaintext.size() > (uint64_t(1) << 36) - 32) return fail("secret encryption failed");
  std::vector<uint8_t> out(kNonceLen + plaintext.size() + kTagLen);
  // Each call needs a fresh nonce, since GCM breaks down when a key meets the same nonce twice.
  auto nonce = platform::fill_random(out.data(), kNonceLen);
  if (!nonce) return fail(std::move(nonce).error().context("secret encryption failed"));

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The first init only picks the cipher, so that the nonce length is set before the second one
  // loads key and nonce.
  bool ok = ctx &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) == 1;
  // Large inputs go through in chunks: EVP takes an int length.
  size_t done = 0;
  while (ok && done < plaintext.size()) {
    int chunk = static_cast<int>(std::min<size_t>(plaintext.size() - done, 1 << 30));
    ok = EVP_EncryptUpdate(ctx.get(), out.data() + kNonceLen + done, &len,
                           reinterpret_cast<const uint8_t*>(plaintext.data()) + done, chunk) == 1;
    done += static_cast<size_t>(len);
  }
  // GCM's final step adds no bytes, but the tag can be read only after it.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceLen + done, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen,
                           out.data() + kNonceLen + plaintext.size()) == 1;
  if (!ok) return fail("secret encryption failed");
  return std::string(kCurrentPrefix) + base64_encode(out.data(), out.size());
}

std::optional<std::string> decrypt_secret_value(const VaultKey& key, std::string_view stored) {
  if (stored.substr(0, kCurrentPrefix.size()) != kCurrentPrefix) return std::nullopt;
  auto raw = base64_decode(stored.substr(kCurrentPrefix.size()));
  // An empty secret still carries nonce and tag, so 28 bytes is the least.
  if (!raw || raw->size() < kNonceLen + kTagLen) return std::nullopt;
  size_t text_len = raw->size() - kNonceLen - kTagLen;
  std::string plain(text_len, '\0');
  uint8_t* tag = raw->data() + kNonceLen + text_len;

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw->data()) == 1;
  size_t done = 0;
  while (ok && done < text_len) {
    int chunk = static_cast<int>(std::min<size_t>(text_len - done, 1 << 30));
    ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + done, &len,
                           raw->data() + kNonceLen + done, chunk) == 1;
    done += static_cast<size_t>(len);
  }
  // The tag is compared in the final step and must be set before it; until that passes, the
  // decrypted bytes are unverified and must not be returned.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + done, &len) == 1;
  if (!ok || utf8_error(plain)) return std::nullopt;
  return plain;
}

Result<std::string> decode_legacy_secret_value(std::string_view stored) {
  if (stored.size() % 2 != 0) return fail("odd-length hex string");
  std::string out;
  out.reserve(stored.size() / 2);
  for (size_t i = 0; i < stored.size(); i += 2) {
    int hi = hex_value(stored[i]), lo = hex_value(stored[i + 1]);
    if (hi < 0 || lo < 0) return fail("invalid hex char: invalid digit found in string");
    // i counts hex digits, so i / 2 is the byte's place in the label, which wraps after 56. A
    // stored "02" XOR the label's first byte "c" (0x63) gives 0x61, "a".
    uint8_t byte = uint8_t(hi << 4 | lo) ^ uint8_t(kLegacyLabel[(i / 2) % kLegacyLabel.size()]);
    out.push_back(static_cast<char>(byte));
  }
  if (auto bad = utf8_error(out)) return fail("invalid utf8 in secret: " + *bad);
  return out;
}

std::string encode_legacy_secret_value(std::string_view secret) {
  std::string out;
  for (size_t i = 0; i < secret.size(); ++i)
    out +=
        fmt::format("{:02x}", uint8_t(secret[i]) ^ uint8_t(kLegacyLabel[i % kLegacyLabel.size()]));
  return out;
}

}  // namespace quillmar::secrets
