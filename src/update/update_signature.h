#pragma once
// Signed updates. The version page and the download may travel over plain
// http, so nothing that arrives is trusted for what it says it is: a new
// program replaces this one only when the publisher's signature holds for
// the file's bytes together with the version the user agreed to update to.
// Binding the version means that an older release, properly signed once,
// cannot be passed off as the announced one.
//
// What is signed (Ed25519, libsodium's crypto_sign_detached):
//   "korvani-dock update v1\n" + version (UTF-8) + "\n" + BLAKE2b-512(file)
// where the hash (64 bytes, unkeyed) covers the file as stored, after any
// content decoding.
//
// The signature file lies beside the release, at its download address
// followed by ".sig": UTF-8 text of four lines, each ended by LF (CRLF is
// read too), at most kMaxSignatureFileBytes:
//   korvani-dock update signature
//   version: 1.14
//   key: 3f2a9c0d11e4b7a8
//   signature: <base64 of the 64-byte signature>
// "key" names the signing key (the first 8 bytes of BLAKE2b-512 of the
// public key, in hex). The version and key lines only tell why a check
// failed; what decides is the signature over the file and the version the
// page announced.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/signature.h"
#include "text/text.h"
#include "update/download.h"

namespace korvani {

inline constexpr std::size_t kMaxSignatureFileBytes = 4096;
inline constexpr std::size_t kMaxSignedVersionBytes = 64;

// The public key this build trusts (the KORVANI_UPDATE_PUBLIC_KEY setting);
// empty in a build without an update channel.
std::string update_public_key_setting();

// 64 hex digits or the base64 of the 32 bytes; nullopt for anything else.
std::optional<platform::SignPublicKey> parse_public_key(std::string_view text);
std::string public_key_text(const platform::SignPublicKey& key);  // base64
std::string key_id(const platform::SignPublicKey& key);           // 16 hex digits

// 1 to kMaxSignedVersionBytes bytes, none of them a control character, so
// that it stands on one line of the signature file.
bool version_can_be_signed(std::string_view version);
std::string signed_message(std::string_view version, const platform::Hash& file_hash);

struct SignatureFile {
  std::string version;
  std::string key_id;
  platform::Signature signature{};
};
std::string signature_file_text(const SignatureFile& file);
// nullopt for anything but the four lines above, exactly.
std::optional<SignatureFile> parse_signature_file(std::string_view text);

// The publisher's secret key file: a first line naming it, then the base64
// of the 64-byte secret key.
std::string secret_key_file_text(const platform::SignSecretKey& key);
std::optional<platform::SignKeyPair> parse_secret_key_file(std::string_view text);

// The text of the signature file for `file_path` released as `version`;
// empty with `error` set when the file cannot be read, the version cannot
// be signed, or the library fails.
std::string sign_update_file(const std::string& file_path, std::string_view version,
                             const platform::SignKeyPair& key, std::string* error = nullptr);

enum class SignatureVerdict {
  good,
  no_public_key,  // this build names no usable key: nothing can be trusted
  missing,        // no signature to be had at the address (404, no answer, cut short)
  empty,
  too_large,  // refused before more than kMaxSignatureFileBytes were read
  malformed,
  other_key,
  other_version,    // a good signature, but for another version of the program
  not_matching,     // the file is not what was signed
  unreadable_file,  // the downloaded file could not be read back
  cancelled,        // the user stopped the update
};

struct SignatureCheck {
  SignatureVerdict verdict = SignatureVerdict::missing;
  std::string signed_version;  // with other_version: the version it was signed for
  bool good() const { return verdict == SignatureVerdict::good; }
};

// Checks a stored file against the text of its signature file, for
// `version` (UTF-8) and the public key text.
SignatureCheck check_update_signature(const std::string& file_path, std::string_view version,
                                      std::string_view signature_text, std::string_view public_key);

// The signature file of a download: its address followed by ".sig", asked
// for with the download's own request. Never holds more than
// kMaxSignatureFileBytes: a larger one is given up as soon as that shows.
struct FetchedSignature {
  SignatureVerdict refused = SignatureVerdict::good;  // good: `text` holds the file
  std::string text;
  long status = 0;
};
FetchedSignature fetch_signature_file(std::string_view download_url, StopSignal* stop = nullptr,
                                      platform::Clock& clock = platform::system_clock());

// Fetches the signature of the download at `download_url` and checks the
// file stored from it at `file_path`.
SignatureCheck check_downloaded_update(std::string_view download_url, const std::string& file_path,
                                       std::string_view version, std::string_view public_key,
                                       StopSignal* stop = nullptr,
                                       platform::Clock& clock = platform::system_clock());

// What the user is told when the check did not hold; `version` is the one
// the update was for (UTF-8).
Text signature_refusal_message(const SignatureCheck& check, std::string_view version);

}  // namespace korvani
