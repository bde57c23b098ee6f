// korvani-sign-update: the publisher's side of signed updates. Makes the key
// pair once, signs each release for the version it is published as, and
// checks a signed release the way the tool will before it is uploaded.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/signature.h"
#include "update/update_signature.h"
#include "update/version_check.h"

namespace {

using korvani::platform::File;
using korvani::platform::SignKeyPair;

constexpr const char* kDefaultKeyFile = "korvani-update.key";
constexpr std::size_t kMaxKeyFileBytes = 4096;

void usage(FILE* to) {
  std::fprintf(to,
               "usage: korvani-sign-update keygen [KEY_FILE]\n"
               "       korvani-sign-update sign FILE VERSION [KEY_FILE]\n"
               "       korvani-sign-update verify FILE VERSION PUBLIC_KEY\n"
               "       korvani-sign-update public-key [KEY_FILE]\n"
               "  keygen      writes a new secret key to KEY_FILE (default %s, never overwritten)\n"
               "              and prints the public key for the KORVANI_UPDATE_PUBLIC_KEY build setting\n"
               "  sign        writes FILE.sig: FILE signed as the release of VERSION (as the version\n"
               "              page names it between 【 and 】)\n"
               "  verify      checks FILE against FILE.sig for VERSION as the tool does before an update\n"
               "  public-key  prints the public key of KEY_FILE again\n",
               kDefaultKeyFile);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "korvani-sign-update: %s\n", why.c_str());
  return 1;
}

// A key or signature file is small; anything larger is not one of ours and
// is not read whole. The bytes are gathered in room taken once, so that no
// copy of a secret key is left behind in memory that was given back.
// `secret`: the file holds a secret key, which nobody but its owner may be
// able to read, or it may already be in other hands.
std::optional<std::string> read_small_file(const std::string& path, std::string& error, bool secret = false) {
  File file;
  if (!file.open(korvani::platform::path_of_utf8(path), File::Mode::read)) {
    error = path + ": " + file.error();
    return std::nullopt;
  }
  if (secret) {
    // Asked of the file opened, so that it cannot be swapped in between.
    const std::optional<unsigned> bits = file.permission_bits();
    if (!bits) {
      error = path + ": " + file.error();
    } else if ((*bits & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", *bits);
      error = path + ": the secret key file can be read or changed by others (mode " + mode +
              "); it must be for its owner alone: chmod 600 " + path +
              ", and make a new key if others may have read it";
    }
    if (!error.empty()) return std::nullopt;
  }
  std::string bytes;
  char piece[1024];
  bytes.reserve(kMaxKeyFileBytes + sizeof piece);
  while (true) {
    const std::int64_t n = file.read(piece, sizeof piece);
    if (n < 0) error = path + ": " + file.error();
    if (n <= 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxKeyFileBytes) {
      error = path + ": larger than " + std::to_string(kMaxKeyFileBytes) + " bytes";
      break;
    }
  }
  korvani::platform::wipe_secret(piece, sizeof piece);
  if (!error.empty()) {
    korvani::platform::wipe_secret(bytes.data(), bytes.size());
    return std::nullopt;
  }
  return bytes;
}

// Written whole or not at all; `exclusive` refuses to replace a file.
bool write_file(const std::string& path, const std::string& bytes, unsigned mode, bool exclusive,
                std::string& error) {
  const std::string temp = exclusive ? path : path + ".tmp";
  const auto temp_path = korvani::platform::path_of_utf8(temp);
  File file;
  if (!file.open(temp_path, exclusive ? File::Mode::create_new : File::Mode::write_truncate, mode)) {
    error = temp + ": " + file.error();
    return false;
  }
  const bool ok = file.write_all(bytes.data(), bytes.size()) && file.sync() && file.close();
  std::string failed = ok ? std::string() : file.error();
  file.close();
  if (ok && !exclusive)
    failed = korvani::platform::replace_file(temp_path, korvani::platform::path_of_utf8(path));
  if (failed.empty()) return true;
  error = path + ": " + failed;
  korvani::platform::remove_file(temp_path);
  return false;
}

std::optional<SignKeyPair> read_key(const std::string& path, std::string& error) {
  std::optional<std::string> text = read_small_file(path, error, /*secret=*/true);
  // Made where it stays, with one return: no copy of the key is left behind.
  std::optional<SignKeyPair> key =
      text ? korvani::parse_secret_key_file(*text) : std::optional<SignKeyPair>();
  if (text) {
    korvani::platform::wipe_secret(text->data(), text->size());
    if (!key) error = path + ": not a korvani-dock update secret key, or damaged";
  }
  return key;
}

void print_public_key(const SignKeyPair& key) {
  // The one line on standard output, ready for `cmake -D`.
  std::printf("KORVANI_UPDATE_PUBLIC_KEY=%s\n", korvani::public_key_text(key.public_key).c_str());
  std::fprintf(stderr, "key id %s\n", korvani::key_id(key.public_key).c_str());
}

int keygen(const std::string& key_file) {
  std::optional<SignKeyPair> key = korvani::platform::make_sign_key_pair();
  if (!key) return fail("the signature library could not start");
  std::string text = korvani::secret_key_file_text(key->secret_key);
  std::string error;
  const bool written = write_file(key_file, text, 0600, /*exclusive=*/true, error);
  korvani::platform::wipe_secret(text.data(), text.size());
  korvani::platform::wipe_secret(key->secret_key.data(), key->secret_key.size());
  if (!written) return fail(error + " (an existing key file is never replaced)");
  std::fprintf(stderr,
               "secret key written to %s: keep it off the build machines and out of every repository\n",
               key_file.c_str());
  print_public_key(*key);
  return 0;
}

int sign(const std::string& file, const std::string& version, const std::string& key_file) {
  // A tool installs only a version later than its own, read as dotted
  // numbers: a release signed as anything else would never be installed.
  if (!korvani::is_dotted_version(version)) {
    return fail("the version must be dotted numbers such as 1.14, as the version page names it: " + version);
  }
  std::string error;
  std::optional<SignKeyPair> key = read_key(key_file, error);
  if (!key) return fail(error);
  const std::string text = korvani::sign_update_file(file, version, *key, &error);
  korvani::platform::wipe_secret(key->secret_key.data(), key->secret_key.size());
  if (text.empty()) return fail(error);
  // What is written must pass the tool's own check, or it is not written.
  const korvani::SignatureCheck check =
      korvani::check_update_signature(file, version, text, korvani::public_key_text(key->public_key));
  if (!check.good()) return fail("the new signature does not check out; nothing written");
  if (!write_file(file + ".sig", text, 0644, /*exclusive=*/false, error)) return fail(error);
  std::fprintf(stderr, "%s.sig: %s signed as version %s with key %s\n", file.c_str(), file.c_str(),
               version.c_str(), korvani::key_id(key->public_key).c_str());
  return 0;
}

int verify(const std::string& file, const std::string& version, const std::string& public_key) {
  if (!korvani::parse_public_key(public_key)) return fail("not a public key: " + public_key);
  std::string error;
  const std::optional<std::string> text = read_small_file(file + ".sig", error);
  if (!text) return fail(error);
  const korvani::SignatureCheck check = korvani::check_update_signature(file, version, *text, public_key);
  if (!check.good()) {
    return fail(korvani::ansi_to_utf8(korvani::signature_refusal_message(check, version)));
  }
  std::printf("%s: good signature for version %s\n", file.c_str(), version.c_str());
  return 0;
}

int public_key(const std::string& key_file) {
  std::string error;
  std::optional<SignKeyPair> key = read_key(key_file, error);
  if (!key) return fail(error);
  korvani::platform::wipe_secret(key->secret_key.data(), key->secret_key.size());
  print_public_key(*key);
  return 0;
}

}  // namespace

int main(int argc, char** argv_in) {
  // File names as typed, in UTF-8 on every system.
  std::vector<std::string> words = korvani::platform::program_arguments();
  if (words.size() != static_cast<std::size_t>(argc)) words.assign(argv_in, argv_in + argc);
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  const std::string command = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, const char* fallback) {
    return i < argc ? std::string(argv[i]) : std::string(fallback);
  };
  if (command == "-h" || command == "--help") {
    usage(stdout);
    return 0;
  }
  if (command == "keygen" && argc <= 3) return keygen(arg(2, kDefaultKeyFile));
  if (command == "sign" && (argc == 4 || argc == 5)) return sign(argv[2], argv[3], arg(4, kDefaultKeyFile));
  if (command == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
  if (command == "public-key" && argc <= 3) return public_key(arg(2, kDefaultKeyFile));
  usage(stderr);
  return 2;
}
