#include "update/update_signature.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace korvani {

namespace {

constexpr std::string_view kMessageContext = "korvani-dock update v1\n";
constexpr std::string_view kSignatureTitle = "korvani-dock update signature";
constexpr std::string_view kSecretKeyTitle = "korvani-dock update secret key";
constexpr std::string_view kVersionField = "version: ";
constexpr std::string_view kKeyField = "key: ";
constexpr std::string_view kSignatureField = "signature: ";
constexpr std::size_t kKeyIdBytes = 8;

std::string_view bytes_view(const auto& array) {
  return {reinterpret_cast<const char*>(array.data()), array.size()};
}

bool is_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The lines of a small text file, each ended by LF or CRLF (the last one
// may lack it); nullopt unless there are exactly `count` of them.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

// The value after `field` on `line`; nullopt when the line is another one.
std::optional<std::string_view> field_value(std::string_view line, std::string_view field) {
  if (line.substr(0, field.size()) != field) return std::nullopt;
  return line.substr(field.size());
}

// For a secret key the bytes are the key: the decoded string is wiped, and
// the one return lets the compiler build the result in the caller's place
// rather than leave a copy on the stack.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> array_from_base64(std::string_view text) {
  std::optional<std::string> bytes = platform::from_base64(text);
  std::optional<std::array<unsigned char, N>> out;
  if (bytes && bytes->size() == N) {
    out.emplace();
    std::copy(bytes->begin(), bytes->end(), out->begin());
  }
  if (bytes) platform::wipe_secret(bytes->data(), bytes->size());
  return out;
}

Text message_of(std::string_view utf8) { return utf8_to_ansi(utf8); }

}  // namespace

std::optional<platform::SignPublicKey> parse_public_key(std::string_view text) {
  if (text.size() == 2 * platform::kSignPublicKeyBytes && is_hex(text)) {
    platform::SignPublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<unsigned char>(hex_digit(text[2 * i]) * 16 + hex_digit(text[2 * i + 1]));
    }
    return key;
  }
  return array_from_base64<platform::kSignPublicKeyBytes>(text);
}

std::string public_key_text(const platform::SignPublicKey& key) {
  return platform::to_base64(bytes_view(key));
}

std::string key_id(const platform::SignPublicKey& key) {
  const platform::Hash hash = platform::hash_bytes(bytes_view(key));
  return to_hex(bytes_view(hash).substr(0, kKeyIdBytes));
}

bool version_can_be_signed(std::string_view version) {
  if (version.empty() || version.size() > kMaxSignedVersionBytes) return false;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string signed_message(std::string_view version, const platform::Hash& file_hash) {
  std::string message(kMessageContext);
  message += version;
  message += '\n';
  message += bytes_view(file_hash);
  return message;
}

std::string signature_file_text(const SignatureFile& file) {
  std::string text(kSignatureTitle);
  text += "\n";
  text += kVersionField;
  text += file.version + "\n";
  text += kKeyField;
  text += file.key_id + "\n";
  text += kSignatureField;
  text += platform::to_base64(bytes_view(file.signature)) + "\n";
  return text;
}

std::optional<SignatureFile> parse_signature_file(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return std::nullopt;
  const auto lines = lines_of(text, 4);
  if (!lines || (*lines)[0] != kSignatureTitle) return std::nullopt;
  const auto version = field_value((*lines)[1], kVersionField);
  const auto id = field_value((*lines)[2], kKeyField);
  const auto signature = field_value((*lines)[3], kSignatureField);
  if (!version || !version_can_be_signed(*version)) return std::nullopt;
  if (!id || id->size() != 2 * kKeyIdBytes || !is_hex(*id)) return std::nullopt;
  if (!signature) return std::nullopt;
  const auto bytes = array_from_base64<platform::kSignatureBytes>(*signature);
  if (!bytes) return std::nullopt;
  SignatureFile file;
  file.version = std::string(*version);
  file.key_id = std::string(*id);
  for (char& c : file.key_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  file.signature = *bytes;
  return file;
}

std::string secret_key_file_text(const platform::SignSecretKey& key) {
  // Built in room taken once, so that no copy of the key is left behind.
  std::string encoded = platform::to_base64(bytes_view(key));
  std::string text;
  text.reserve(kSecretKeyTitle.size() + encoded.size() + 2);
  text += kSecretKeyTitle;
  text += '\n';
  text += encoded;
  text += '\n';
  platform::wipe_secret(encoded.data(), encoded.size());
  return text;
}

std::optional<platform::SignKeyPair> parse_secret_key_file(std::string_view text) {
  const auto lines = lines_of(text, 2);
  // One return, and every value made where it stays: no copy of the key
  // is left unwiped.
  std::optional<platform::SignSecretKey> secret =
      lines && (*lines)[0] == kSecretKeyTitle ? array_from_base64<platform::kSignSecretKeyBytes>((*lines)[1])
                                              : std::optional<platform::SignSecretKey>();
  std::optional<platform::SignKeyPair> pair =
      secret ? platform::sign_key_pair_of(*secret) : std::optional<platform::SignKeyPair>();
  if (secret) platform::wipe_secret(secret->data(), secret->size());
  return pair;
}

std::string sign_update_file(const std::string& file_path, std::string_view version,
                             const platform::SignKeyPair& key, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return std::string();
  };
  if (!version_can_be_signed(version)) {
    return fail("the version must be 1 to " + std::to_string(kMaxSignedVersionBytes) +
                " bytes without control characters");
  }
  const std::optional<platform::Hash> hash = platform::hash_file(file_path);
  if (!hash) return fail("cannot read " + file_path);
  const auto signature = platform::sign_message(signed_message(version, *hash), key.secret_key);
  if (!signature) return fail("the signature library failed");
  return signature_file_text({std::string(version), key_id(key.public_key), *signature});
}

SignatureCheck check_update_signature(const std::string& file_path, std::string_view version,
                                      std::string_view signature_text, std::string_view public_key) {
  SignatureCheck check;
  auto verdict = [&](SignatureVerdict v) {
    check.verdict = v;
    return check;
  };
  const auto key = parse_public_key(public_key);
  if (!key) return verdict(SignatureVerdict::no_public_key);
  if (signature_text.empty()) return verdict(SignatureVerdict::empty);
  if (signature_text.size() > kMaxSignatureFileBytes) return verdict(SignatureVerdict::too_large);
  const auto file = parse_signature_file(signature_text);
  if (!file) return verdict(SignatureVerdict::malformed);
  if (file->key_id != key_id(*key)) return verdict(SignatureVerdict::other_key);
  const auto hash = platform::hash_file(file_path);
  if (!hash) return verdict(SignatureVerdict::unreadable_file);
  if (platform::signature_holds(signed_message(version, *hash), file->signature, *key)) {
    return verdict(SignatureVerdict::good);
  }
  // Only a signature that holds for the version it names tells that the
  // file is a real release of another version; anything else is a file
  // that was not signed as it stands.
  if (file->version != version &&
      platform::signature_holds(signed_message(file->version, *hash), file->signature, *key)) {
    check.signed_version = file->version;
    return verdict(SignatureVerdict::other_version);
  }
  return verdict(SignatureVerdict::not_matching);
}

FetchedSignature fetch_signature_file(std::string_view download_url, StopSignal* stop,
                                      platform::Clock& clock) {
  FetchedSignature fetched;
  bool too_large = false;
  platform::HttpRequest request = download_request(std::string(download_url) + ".sig", stop, clock);
  // A few hundred bytes: trickled out slowly enough never to stall, they
  // would otherwise hold the update up for days. The download itself has no
  // such bound, as a large program on a slow line may rightly take long; its
  // window shows how far it got and closing it ends it.
  request.deadline_ms = platform::http_timeouts().page_deadline_ms;
  request.on_head = [&](long status, std::int64_t content_length) {
    fetched.status = status;
    if (content_length > static_cast<std::int64_t>(kMaxSignatureFileBytes)) too_large = true;
  };
  // What arrives is held in memory only up to the bound: a server that
  // sends more, announced or not, is cut off there.
  request.on_data = [&](const char* data, std::size_t size) {
    if (too_large || fetched.text.size() + size > kMaxSignatureFileBytes) {
      too_large = true;
      return false;
    }
    fetched.text.append(data, size);
    return true;
  };
  const platform::HttpResponse response = platform::http_perform(request);

  auto refuse = [&](SignatureVerdict verdict) {
    fetched.refused = verdict;
    fetched.text.clear();
    return fetched;
  };
  if (response.cancelled && stop && stop->stopped()) return refuse(SignatureVerdict::cancelled);
  const bool success_status = fetched.status >= 200 && fetched.status <= 299;
  if (too_large && success_status) return refuse(SignatureVerdict::too_large);
  if (!response.complete || !success_status) return refuse(SignatureVerdict::missing);
  if (fetched.text.empty()) return refuse(SignatureVerdict::empty);
  return fetched;
}

SignatureCheck check_downloaded_update(std::string_view download_url, const std::string& file_path,
                                       std::string_view version, std::string_view public_key,
                                       StopSignal* stop, platform::Clock& clock) {
  // Without a key there is nothing to check against: no request is made.
  if (!parse_public_key(public_key)) return {SignatureVerdict::no_public_key, {}};
  const FetchedSignature fetched = fetch_signature_file(download_url, stop, clock);
  if (fetched.refused != SignatureVerdict::good) return {fetched.refused, {}};
  return check_update_signature(file_path, version, fetched.text, public_key);
}

Text signature_refusal_message(const SignatureCheck& check, std::string_view version) {
  const std::string invalid = "更新文件签名无效，已取消更新";
  switch (check.verdict) {
    case SignatureVerdict::good:
    case SignatureVerdict::cancelled:
      return {};
    case SignatureVerdict::no_public_key:
      return message_of("本程序没有设置更新公钥，不能核对更新文件的签名，已取消更新");
    case SignatureVerdict::missing:
      return message_of("未找到更新文件的签名，已取消更新");
    case SignatureVerdict::empty:
      return message_of(invalid + "\n（签名文件是空的）");
    case SignatureVerdict::too_large:
      return message_of(invalid + "\n（签名文件超过" + std::to_string(kMaxSignatureFileBytes) + "字节）");
    case SignatureVerdict::malformed:
      return message_of(invalid + "\n（签名文件的格式不对）");
    case SignatureVerdict::other_key:
      return message_of(invalid + "\n（签名不是用本程序信任的密钥做的）");
    case SignatureVerdict::other_version:
      return message_of(invalid + "\n（签名属于版本" + check.signed_version + "，不是要更新到的版本" +
                        std::string(version) + "）");
    case SignatureVerdict::not_matching:
      return message_of(invalid + "\n（下载的文件与签名不符）");
    case SignatureVerdict::unreadable_file:
      return message_of("不能读取下载的文件，已取消更新");
  }
  return message_of(invalid);
}

}  // namespace korvani
