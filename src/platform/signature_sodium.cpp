#include <sodium.h>

#include <vector>

#include "platform/files.h"
#include "platform/signature.h"

namespace korvani::platform {

namespace {

static_assert(kSignPublicKeyBytes == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignSecretKeyBytes == crypto_sign_SECRETKEYBYTES);
static_assert(kSignatureBytes == crypto_sign_BYTES);
static_assert(kHashBytes == crypto_generichash_BYTES_MAX);

constexpr std::size_t kFilePieceBytes = 64 * 1024;

bool library_ready() {
  // sodium_init may be called from several threads; the answer never changes.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Both make the pair in the optional they return, with that one return, so
// that the compiler builds it in the caller's place and no copy of the key
// is left on the stack.
std::optional<SignKeyPair> make_sign_key_pair() {
  std::optional<SignKeyPair> pair;
  if (library_ready()) {
    pair.emplace();
    if (crypto_sign_keypair(pair->public_key.data(), pair->secret_key.data()) != 0) {
      wipe_secret(pair->secret_key.data(), pair->secret_key.size());
      pair.reset();
    }
  }
  return pair;
}

std::optional<SignKeyPair> sign_key_pair_of(const SignSecretKey& secret_key) {
  std::optional<SignKeyPair> pair;
  if (library_ready()) {
    pair.emplace();
    // The seed alone decides the pair; the stored public half must agree.
    if (crypto_sign_seed_keypair(pair->public_key.data(), pair->secret_key.data(), secret_key.data()) != 0 ||
        sodium_memcmp(pair->secret_key.data(), secret_key.data(), kSignSecretKeyBytes) != 0) {
      wipe_secret(pair->secret_key.data(), pair->secret_key.size());
      pair.reset();
    }
  }
  return pair;
}

std::optional<Signature> sign_message(std::string_view message, const SignSecretKey& secret_key) {
  if (!library_ready()) return std::nullopt;
  Signature signature{};
  if (crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), secret_key.data()) !=
      0) {
    return std::nullopt;
  }
  return signature;
}

bool signature_holds(std::string_view message, const Signature& signature, const SignPublicKey& public_key) {
  if (!library_ready()) return false;
  return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(),
                                     public_key.data()) == 0;
}

Hash hash_bytes(std::string_view bytes) {
  library_ready();
  Hash hash{};
  crypto_generichash(hash.data(), hash.size(), bytes_of(bytes), bytes.size(), nullptr, 0);
  return hash;
}

std::optional<Hash> hash_file(const std::string& path) {
  if (!library_ready()) return std::nullopt;
  File file;
  if (!file.open(path_of_utf8(path), File::Mode::read)) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kHashBytes);
  std::vector<unsigned char> piece(kFilePieceBytes);
  bool whole = true;
  while (true) {
    const std::int64_t n = file.read(reinterpret_cast<char*>(piece.data()), piece.size());
    if (n < 0) whole = false;
    if (n <= 0) break;
    crypto_generichash_update(&state, piece.data(), static_cast<unsigned long long>(n));
  }
  file.close();
  if (!whole) return std::nullopt;
  Hash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

std::string to_base64(std::string_view bytes) {
  library_ready();
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes_of(bytes), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

std::optional<std::string> from_base64(std::string_view text) {
  if (!library_ready()) return std::nullopt;
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    wipe_secret(bytes.data(), bytes.size());
    return std::nullopt;
  }
  bytes.resize(length);
  // The decoder lets unused low bits through; two spellings of one key or
  // signature would make a refused text look like another's. What was
  // decoded may be a secret key: no copy of it is left unwiped.
  std::string again = to_base64(bytes);
  const bool canonical = again == text;
  wipe_secret(again.data(), again.size());
  if (!canonical) {
    wipe_secret(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

void wipe_secret(void* data, std::size_t size) { sodium_memzero(data, size); }

}  // namespace korvani::platform
