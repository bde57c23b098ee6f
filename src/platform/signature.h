#pragma once
// Ed25519 signatures and BLAKE2b-512 hashes (libsodium), for trusting an
// update. Keys, signatures and hashes are fixed-size byte arrays, so a value
// of the wrong length cannot reach the library.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvani::platform {

inline constexpr std::size_t kSignPublicKeyBytes = 32;
inline constexpr std::size_t kSignSecretKeyBytes = 64;  // the 32-byte seed, then the public key
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kHashBytes = 64;

using SignPublicKey = std::array<unsigned char, kSignPublicKeyBytes>;
using SignSecretKey = std::array<unsigned char, kSignSecretKeyBytes>;
using Signature = std::array<unsigned char, kSignatureBytes>;
using Hash = std::array<unsigned char, kHashBytes>;

struct SignKeyPair {
  SignPublicKey public_key{};
  SignSecretKey secret_key{};
};

// A fresh key pair from the system's random source; nullopt when the
// library could not start.
std::optional<SignKeyPair> make_sign_key_pair();
// The pair a secret key belongs to; nullopt when its public half is not the
// one its seed gives (a damaged or altered key file).
std::optional<SignKeyPair> sign_key_pair_of(const SignSecretKey& secret_key);

std::optional<Signature> sign_message(std::string_view message, const SignSecretKey& secret_key);
bool signature_holds(std::string_view message, const Signature& signature, const SignPublicKey& public_key);

Hash hash_bytes(std::string_view bytes);
// The hash of a file's bytes, read in pieces so that a large file never
// stands in memory whole; nullopt when it cannot be read to its end.
std::optional<Hash> hash_file(const std::string& path);

// Standard base64 with padding. Decoding refuses anything but the one
// canonical spelling of some bytes (no blanks, no stray bits).
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

// Overwrites memory that held a secret, in a way the compiler keeps.
void wipe_secret(void* data, std::size_t size);

}  // namespace korvani::platform
