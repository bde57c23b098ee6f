// Signed updates: what the check makes of every kind of signature file, the
// fetch of the signature beside the download, the key texts, and the
// publisher's signing program run as the publisher runs it.
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "demo_shop.h"
#include "support/raw_http_server.h"
#include "support/run_program.h"
#include "support/test_publisher.h"
#include "support/test_support.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;
using demo_shop::Fault;

// The bytes are the same on every run for a given seed and size, because std::mt19937 is fully
// specified. The release at the top of the check test uses the default seed 3, so its signature
// can be made again and compared.
std::string random_bytes(std::size_t size, unsigned seed = 3) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Flipping the lowest bit always gives a different byte: 0x41 becomes 0x40 and 0x00 becomes 0x01.
// `at` must be below the size, because nothing checks it.
std::string with_byte_changed(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

// Only the first match is replaced. If `from` is absent, the text comes back unchanged, and a case
// built on this would then check the unaltered file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The line of a signature file that starts with `field`, without its line end.
std::string line_of(const std::string& text, const std::string& field) {
  // This takes the first place where `field` appears, not only at a line start. If `field` is
  // absent, `at` is npos and substr throws std::out_of_range. If no line end follows, npos - at is
  // huge and substr takes the rest of the text.
  const auto at = text.find(field);
  return text.substr(at, text.find('\n', at) - at);
}

// ---- the check over a stored file ------------------------------------------

struct CheckCase {
  // The note is the case's name: the suite passes test::NamedAfterNote as its name generator.
  const char* note;
  // Given the release's bytes, a good signature file for "1.14", and the
  // publisher: the file as stored, the signature text, the version asked for.
  std::function<void(std::string& file, std::string& signature, std::string& version,
                     const test::TestPublisher&)>
      arrange;
  // This is what check_update_signature must report once `arrange` has worked on the stored file,
  // the signature text and the announced version.
  SignatureVerdict verdict;
  // It stays empty for every verdict except other_version. There it is the version the signature
  // truly names, for example "1.12".
  std::string signed_version = {};
};

// The key is built once per process and shared by every case. The check always uses this
// publisher's public key.
const test::TestPublisher& publisher() {
  static const test::TestPublisher p;
  return p;
}

// This is a second, separate publisher. The "made with another key" case expects other_key, so its
// key must differ from publisher()'s.
const test::TestPublisher& other_publisher() {
  static const test::TestPublisher p;
  return p;
}

// Each CheckCase runs as its own test, named after its note.
class SignatureCheckTest : public ::testing::TestWithParam<CheckCase> {};

// The flow is: 100000 release bytes, a good signature of them for "1.14", then the case's changes,
// then the file written as update.exe.tmp. The check runs against publisher()'s key, so anything
// signed by other_publisher() is judged by a key that did not sign it.
TEST_P(SignatureCheckTest, TellsWhetherTheFileIsTheSignedReleaseOfThatVersion) {
  const CheckCase& c = GetParam();
  const std::string release = random_bytes(100000);
  std::string file = release;
  std::string signature = publisher().signature_of(release, "1.14");
  std::string version = "1.14";
  // The lambda gets other_publisher(). publisher() is reachable directly, for cases that must
  // re-sign with our own key.
  c.arrange(file, signature, version, other_publisher());

  test::TempDir dir;
  const fs::path stored = dir.path() / "update.exe.tmp";
  test::write_file(stored, file);
  const SignatureCheck check =
      check_update_signature(stored.string(), version, signature, publisher().public_key());
  EXPECT_EQ(check.verdict, c.verdict);
  EXPECT_EQ(check.signed_version, c.signed_version);
}

using Str = std::string;
using Pub = test::TestPublisher;

// Every case starts from the same good file and good signature, so each verdict comes from that
// case's single change.
INSTANTIATE_TEST_SUITE_P(Cases, SignatureCheckTest,
                         ::testing::Values(CheckCase{"a good signature", [](Str&, Str&, Str&, const Pub&) {},
                                                     SignatureVerdict::good},
                                           CheckCase{"a good signature with CRLF line ends",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // Inserting "\r" before a '\n' moves that '\n' one
                                                       // place right. The next search therefore starts at
                                                       // at + 2, past the new pair. Starting at at + 1
                                                       // would find the same '\n' again and never end.
                                                       for (std::size_t at = s.find('\n'); at != Str::npos;
                                                            at = s.find('\n', at + 2))
                                                         s.insert(at, "\r");
                                                     },
                                                     SignatureVerdict::good},
                                           CheckCase{"a good signature without the last line end",
                                                     [](Str&, Str& s, Str&, const Pub&) { s.pop_back(); },
                                                     SignatureVerdict::good},
                                           CheckCase{"the file stored empty",
                                                     [](Str& f, Str&, Str&, const Pub&) { f.clear(); },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"the first byte of the file changed",
                                                     [](Str& f, Str&, Str&, const Pub&) {
                                                       // Byte 0 and, further down, byte 50000 and byte
                                                       // 99999 are each changed. The signature must cover
                                                       // the first, middle and last positions alike.
                                                       f = with_byte_changed(f, 0);
                                                     },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"one byte in the middle changed",
                                                     [](Str& f, Str&, Str&, const Pub&) {
                                                       f = with_byte_changed(f, f.size() / 2);
                                                     },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"the last byte changed",
                                                     [](Str& f, Str&, Str&, const Pub&) {
                                                       f = with_byte_changed(f, f.size() - 1);
                                                     },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"one byte cut off the end",
                                                     [](Str& f, Str&, Str&, const Pub&) { f.pop_back(); },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"one byte added",
                                                     [](Str& f, Str&, Str&, const Pub&) { f += '\0'; },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"a good signature of an older release, 1.12, as 1.14",
                                                     [](Str& f, Str& s, Str&, const Pub&) {
                                                       // Seed 12 and 90000 bytes give a different release
                                                       // from the 1.14 one. It gets a genuine signature, so
                                                       // the check names its version "1.12" instead of
                                                       // calling it not_matching.
                                                       f = random_bytes(90000, 12);
                                                       // This is our own publisher, so the key matches and
                                                       // only the version differs.
                                                       s = publisher().signature_of(f, "1.12");
                                                     },
                                                     SignatureVerdict::other_version, "1.12"},
                                           CheckCase{"the page announcing 1.14 with a space",
                                                     [](Str&, Str&, Str& v, const Pub&) { v = "1.14 "; },
                                                     SignatureVerdict::other_version, "1.14"},
                                           CheckCase{"no version announced",
                                                     [](Str&, Str&, Str& v, const Pub&) { v.clear(); },
                                                     SignatureVerdict::other_version, "1.14"},
                                           CheckCase{"the version line rewritten to the announced one",
                                                     [](Str& f, Str& s, Str&, const Pub&) {
                                                       // The 100000-byte file is signed as 1.12, and then
                                                       // only the version line's text is changed to 1.14.
                                                       // Because the bytes still match, the not_matching
                                                       // verdict shows that the signature covers the
                                                       // version line too.
                                                       s = replaced(publisher().signature_of(f, "1.12"),
                                                                    "version: 1.12", "version: 1.14");
                                                     },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"made with another key",
                                                     [](Str& f, Str& s, Str&, const Pub& other) {
                                                       // The key line names the other key, which is not
                                                       // ours, so the check reports other_key instead of
                                                       // trying to verify.
                                                       s = other.signature_of(f, "1.14");
                                                     },
                                                     SignatureVerdict::other_key},
                                           CheckCase{"made with another key that claims to be ours",
                                                     [](Str& f, Str& s, Str&, const Pub& other) {
                                                       // Our key line is kept and put into the other key's
                                                       // signature. The name now matches our key, but the
                                                       // signature does not verify under it, which gives
                                                       // not_matching.
                                                       const Str ours = line_of(s, "key: ");
                                                       s = other.signature_of(f, "1.14");
                                                       s = replaced(s, line_of(s, "key: "), ours);
                                                     },
                                                     SignatureVerdict::not_matching},
                                           CheckCase{"the key name in capitals",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The line keeps its "key: " field name. Only the
                                                       // name behind it changes case.
                                                       const Str key = line_of(s, "key: ");
                                                       Str upper = key;
                                                       // Starting at index 5 skips the five characters of
                                                       // "key: ". The good verdict shows that key names are
                                                       // compared without regard to letter case.
                                                       for (std::size_t i = 5; i < upper.size(); ++i)
                                                         upper[i] = static_cast<char>(std::toupper(upper[i]));
                                                       s = replaced(s, key, upper);
                                                     },
                                                     SignatureVerdict::good},
                                           CheckCase{"an empty signature file",
                                                     [](Str&, Str& s, Str&, const Pub&) { s.clear(); },
                                                     SignatureVerdict::empty},
                                           CheckCase{"a signature file one byte over the bound",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // This pads with line ends to exactly one byte past
                                                       // the bound. For a 200-byte signature and a bound B,
                                                       // it adds B + 1 - 200 bytes. It needs the good
                                                       // signature to fit within the bound. A blank line
                                                       // more is malformed elsewhere, so too_large here
                                                       // shows the size is judged before the lines.
                                                       s += Str(kMaxSignatureFileBytes + 1 - s.size(), '\n');
                                                     },
                                                     SignatureVerdict::too_large},
                                           CheckCase{"another first line",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The first line must read exactly "korvani-dock
                                                       // update signature". A first line in any other form
                                                       // is malformed.
                                                       s = replaced(s, "korvani-dock update signature",
                                                                    "untrusted comment: signature");
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"a blank line more at the end",
                                                     [](Str&, Str& s, Str&, const Pub&) { s += "\n"; },
                                                     SignatureVerdict::malformed},
                                           CheckCase{
                                               "a line more",
                                               [](Str&, Str& s, Str&, const Pub&) { s += "comment: x\n"; },
                                               SignatureVerdict::malformed},
                                           CheckCase{"the key line missing",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The key line is removed together with its line
                                                       // end, so no blank line is left in its place.
                                                       s = replaced(s, line_of(s, "key: ") + "\n", "");
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"the lines in another order",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The key and version lines are swapped through the
                                                       // placeholder "@". The version line becomes "@", the
                                                       // key line becomes the version line, and "@" becomes
                                                       // the key line. This relies on "@" appearing nowhere
                                                       // else; it is not a base64 character. Lines out of
                                                       // order are malformed even though each one alone is
                                                       // good.
                                                       const Str key = line_of(s, "key: ");
                                                       const Str version = line_of(s, "version: ");
                                                       s = replaced(replaced(s, version, "@"), key, version);
                                                       s = replaced(s, "@", key);
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"a signature one byte short",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The first 11 characters are "signature: ".
                                                       const Str line = line_of(s, "signature: ");
                                                       const Str bytes =
                                                           *platform::from_base64(line.substr(11));
                                                       // The value is decoded, its first byte dropped, and
                                                       // the rest re-encoded. The result is valid base64
                                                       // one byte short, so it is the decoded length, not
                                                       // the decoding, that gets refused.
                                                       s = replaced(s, line,
                                                                    "signature: " +
                                                                        platform::to_base64(bytes.substr(1)));
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"a signature that is no base64",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // '*' is no base64 character, so decoding itself
                                                       // fails.
                                                       s = replaced(s, "signature: ", "signature: *");
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"a key name of 15 digits",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // The 15-character name is refused as malformed
                                                       // rather than other_key. Its form is therefore
                                                       // judged before it is compared with our key.
                                                       s = replaced(s, line_of(s, "key: "),
                                                                    "key: 0123456789abcde");
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"an empty version line",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // An empty version inside the file is malformed. An
                                                       // empty announced version, as in an earlier case,
                                                       // only gives other_version.
                                                       s = replaced(s, "version: 1.14", "version: ");
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{
                                               "a byte-order mark in front",
                                               [](Str&, Str& s, Str&, const Pub&) { s = "\xEF\xBB\xBF" + s; },
                                               SignatureVerdict::malformed},
                                           CheckCase{"an HTML page served in its place",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // An error page from the server, arriving in place
                                                       // of the signature, must read as malformed, not as
                                                       // missing.
                                                       s = "<html><body>Not Found</body></html>";
                                                     },
                                                     SignatureVerdict::malformed},
                                           CheckCase{"a zero byte before the first line end",
                                                     [](Str&, Str& s, Str&, const Pub&) {
                                                       // replaced changes only the first '\n', so the zero
                                                       // byte ends up at the end of the first line.
                                                       s = replaced(s, "\n", Str("\0\n", 2));
                                                     },
                                                     SignatureVerdict::malformed}),
                         test::NamedAfterNote{});

// "AAAA" is valid base64, but of only three bytes. Empty text, text that is no key, and a
// wrong-length key all give no_public_key, not a verdict about the file.
TEST(SignatureCheckFileTest, AKeyThatIsNoneAndAFileThatIsGoneAreTold) {
  const test::TestPublisher publisher;
  test::TempDir dir;
  const fs::path stored = dir.path() / "update.exe.tmp";
  test::write_file(stored, "program");
  const std::string signature = publisher.signature_of("program", "1.14");
  for (const char* key : {"", "not a key", "AAAA"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(check_update_signature(stored.string(), "1.14", signature, key).verdict,
              SignatureVerdict::no_public_key);
  }
  // The key here is good, so the missing path alone gives unreadable_file.
  EXPECT_EQ(check_update_signature((dir.path() / "gone").string(), "1.14", signature, publisher.public_key())
                .verdict,
            SignatureVerdict::unreadable_file);
}

// ---- key texts and files ---------------------------------------------------

TEST(PublicKeyTextTest, Base64OrHexOfTheThirtyTwoBytes) {
  // The hex is built by hand from the key's 32 bytes to compare against parse_public_key.
  const test::TestPublisher publisher;
  const platform::SignPublicKey& key = publisher.key.public_key;
  std::string hex;
  for (unsigned char b : key) {
    static constexpr char digits[] = "0123456789abcdef";
    // The high nibble comes first: byte 0xa7 gives "a" then "7". All 32 bytes give 64 digits.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  std::string upper_hex = hex;
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(c));
  const std::string base64 = public_key_text(key);
  // 32 bytes make 11 base64 groups of 4 characters, 44 in all, the last group padded.
  EXPECT_EQ(base64.size(), 44u);

  struct Case {
    const char* note;
    std::string text;
    bool taken;
  };
  // Blanks are not trimmed, and the length must be exact. 48 bytes of base64 is 64 characters, the
  // length of the hex form, but 'k' bytes encode to letters that are not hex digits. A
  // 64-character text is therefore taken only as hex.
  const std::vector<Case> cases = {
      {"base64", base64, true},
      {"hex", hex, true},
      {"hex in capitals", upper_hex, true},
      {"hex one digit short", hex.substr(1), false},
      {"hex one digit more", hex + "0", false},
      {"hex with a blank behind", hex + " ", false},
      {"base64 with a blank in front", " " + base64, false},
      {"base64 of 31 bytes", platform::to_base64(std::string(31, 'k')), false},
      {"base64 of 33 bytes", platform::to_base64(std::string(33, 'k')), false},
      {"base64 of 48 bytes (64 characters, not hex)", platform::to_base64(std::string(48, 'k')), false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto parsed = parse_public_key(c.text);
    EXPECT_EQ(parsed.has_value(), c.taken);
    if (parsed) {
      // Both forms must give the very same 32 bytes.
      EXPECT_EQ(*parsed, key);
    }
  }
}

TEST(SecretKeyFileTest, ComesBackWholeAndADamagedOneIsRefused) {
  const test::TestPublisher publisher;
  // The key file written from the secret key alone must give back the public key as well.
  const std::string text = secret_key_file_text(publisher.key.secret_key);
  const auto back = parse_secret_key_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->public_key, publisher.key.public_key);
  EXPECT_EQ(back->secret_key, publisher.key.secret_key);

  // These are the 88 characters after the first line end, taken as the file's key line.
  const std::string line = text.substr(text.find('\n') + 1, 88);
  std::string bytes = *platform::from_base64(line);
  // Flipping this one bit is refused, so parse_secret_key_file checks that the public half still
  // belongs with the rest.
  bytes[40] = static_cast<char>(bytes[40] ^ 1);  // in the public half
  struct Case {
    const char* note;
    std::string text;
  };
  // A signature file, a key line of 40 characters and empty text are each refused as well.
  for (const Case& c :
       {Case{"the public half changed", replaced(text, line, platform::to_base64(bytes))},
        Case{"a signature file instead", publisher.signature_of("x", "1.14")},
        Case{"the key line cut short", replaced(text, line, line.substr(0, 40))}, Case{"empty", ""}}) {
    SCOPED_TRACE(c.note);
    EXPECT_FALSE(parse_secret_key_file(c.text));
  }
}

// Text comes back only when the version signs. Otherwise the result is empty and the error is set,
// never both and never neither.
TEST(SignUpdateFileTest, RefusesWhatCannotBeSignedAsAVersion) {
  const test::TestPublisher publisher;
  test::TempDir dir;
  const fs::path file = dir.path() / "korvani-dock";
  test::write_file(file, "program");
  struct Case {
    const char* note;
    std::string version;
    bool signs;
  };
  // The bound counts bytes: the CJK text counts as its UTF-8 bytes. A line break or tab would put
  // extra text, or a whole extra line, into the signature file. This library call takes a version
  // with blanks and CJK, which the signing program refuses further down.
  const std::vector<Case> cases = {
      {"a plain version", "1.14", true},
      {"a version with blanks and CJK", "1.14 测试版", true},
      {"64 bytes", std::string(64, '1'), true},
      {"65 bytes", std::string(65, '1'), false},
      {"empty", "", false},
      {"a line break inside", "1.14\nsignature: x", false},
      {"a tab inside", "1.14\t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::string error;
    const std::string text = sign_update_file(file.string(), c.version, publisher.key, &error);
    EXPECT_EQ(!text.empty(), c.signs) << error;
    EXPECT_EQ(error.empty(), c.signs);
    if (c.signs) {
      // Whatever signs must check good against the same version it was signed as.
      EXPECT_TRUE(check_update_signature(file.string(), c.version, text, publisher.public_key()).good());
    }
  }
  std::string error;
  // A file that is not there gives empty text, and the error says "cannot read".
  EXPECT_EQ(sign_update_file((dir.path() / "missing").string(), "1.14", publisher.key, &error), "");
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// ---- the signature beside the download -------------------------------------

TEST(FetchSignatureTest, EveryAnswerIsToldAndNoneIsHeldBeyondTheBound) {
  using Shop = demo_shop::DemoShop;
  // `refused` set to good means the text was fetched and is handed back. Every other verdict comes
  // with empty text.
  struct Case {
    const char* note;
    std::function<void(Shop&)> arrange;
    SignatureVerdict refused;  // good: fetched
    std::string text = {};
    // Asked of the server below, which announces no length, instead of the shop.
    std::string raw_path = {};
  };
  // This is 8 MiB, far past the bound, used both by the shop and by the server below.
  const std::string huge(8 * 1024 * 1024, 'x');
  // No Content-Length: the body runs until the connection closes, or comes
  // in chunks. Only the count of what arrived can hold the bound then.
  const test::RawServer raw([&huge](const test::RawRequest& request, int) {
    // The first line of the request head holds the path. "/exact" matches none of the tests below,
    // so it gets the body exactly at the bound.
    const std::string head = request.head.substr(0, request.head.find("\r\n"));
    std::string body = std::string(kMaxSignatureFileBytes, 's');
    if (head.find("/over") != std::string::npos) body += "s";
    if (head.find("/huge") != std::string::npos) body = huge;
    // There are eight chunks of 0x400 = 1024 bytes, 8192 bytes in all. The too_large verdict for
    // this case shows the bound is below 8192.
    if (head.find("/chunked") != std::string::npos) {
      std::string chunks;
      for (int i = 0; i < 8; ++i) chunks += "400\r\n" + std::string(1024, 'c') + "\r\n";
      return test::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n",
                         false, true);
    }
    // "Connection: close" with no length makes the body run until the server closes.
    return test::Reply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false, true);
  });
  const std::vector<Case> cases = {
      {"a signature file", [](Shop& s) { s.set_download_signature("korvani-dock update signature\n"); },
       SignatureVerdict::good, "korvani-dock update signature\n"},
      {"exactly at the bound",
       [](Shop& s) { s.set_download_signature(std::string(kMaxSignatureFileBytes, 's')); },
       SignatureVerdict::good, std::string(kMaxSignatureFileBytes, 's')},
      {"none published (404)", [](Shop&) {}, SignatureVerdict::missing},
      {"a server error",
       [](Shop& s) {
         // Both a 500 answer and a dropped connection count as missing, the same as a 404.
         s.set_download_signature("sig");
         s.add_fault({"korvani-dock.sig", Fault::status_500});
       },
       SignatureVerdict::missing},
      {"no answer at all",
       [](Shop& s) {
         s.set_download_signature("sig");
         s.add_fault({"korvani-dock.sig", Fault::drop});
       },
       SignatureVerdict::missing},
      {"an answer cut short of its length",
       [](Shop& s) {
         s.set_download_signature(std::string(1000, 's'));
         s.add_fault({"korvani-dock.sig", Fault::stall, 0, 100});
       },
       SignatureVerdict::missing},
      {"an empty file", [](Shop& s) { s.set_download_signature(""); }, SignatureVerdict::empty},
      {"one byte over the bound",
       [](Shop& s) { s.set_download_signature(std::string(kMaxSignatureFileBytes + 1, 's')); },
       SignatureVerdict::too_large},
      {"8 MB", [&huge](Shop& s) { s.set_download_signature(huge); }, SignatureVerdict::too_large},
      // Half of it, then a minute of silence: only a fetch that gives up at
      // the bound sees the size; one that read on would end at the stall.
      {"8 MB that stalls half-way",
       [&huge](Shop& s) {
         s.set_download_signature(huge);
         s.add_fault({"korvani-dock.sig", Fault::stall, 0, 60000});
       },
       SignatureVerdict::too_large},
      {"exactly at the bound, no length announced", [](Shop&) {}, SignatureVerdict::good,
       std::string(kMaxSignatureFileBytes, 's'), "/exact"},
      {"one byte over the bound, no length announced",
       [](Shop&) {},
       SignatureVerdict::too_large,
       {},
       "/over"},
      {"8 MB, no length announced", [](Shop&) {}, SignatureVerdict::too_large, {}, "/huge"},
      {"8 KB in chunks", [](Shop&) {}, SignatureVerdict::too_large, {}, "/chunked"},
  };
  // Each case gets a fresh shop, started before arrange, so faults and signatures never carry
  // over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    Shop shop;
    ASSERT_TRUE(shop.start());
    c.arrange(shop);
    const FetchedSignature fetched =
        fetch_signature_file(c.raw_path.empty() ? shop.download_url() : raw.url(c.raw_path));
    EXPECT_EQ(fetched.refused, c.refused);
    EXPECT_EQ(fetched.text, c.text);
    // Even a refused fetch never holds more than the bound.
    EXPECT_LE(fetched.text.size(), kMaxSignatureFileBytes);
  }
}

// A 5000 ms stall limit never trips, because a byte comes every 50 ms. Only the 500 ms page
// deadline ends the fetch, long before the 10 s the trickle would take.
TEST(FetchSignatureTest, ASignatureTrickledOutEndsAtAPagesDeadline) {
  // A byte every 50 ms never stalls; 200 of them would take 10 s.
  const test::RawServer raw([](const test::RawRequest&, int) {
    test::Reply reply("HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n");
    reply.trickle = std::string(200, 's');
    reply.trickle_ms = 50;
    return reply;
  });
  const platform::HttpTimeouts saved = platform::http_timeouts();
  platform::HttpTimeouts shortened = saved;
  shortened.stall_ms = 5000;
  shortened.page_deadline_ms = 500;
  platform::http_set_timeouts(shortened);
  const FetchedSignature fetched = fetch_signature_file(raw.url("/updates/korvani-dock"));
  // The saved timeouts are put back at once, before any expectation, so later tests run with the
  // usual settings.
  platform::http_set_timeouts(saved);
  EXPECT_EQ(fetched.refused, SignatureVerdict::missing);
  EXPECT_EQ(fetched.text, "");
}

// The signature's URL is the download's URL with ".sig" added.
TEST(FetchSignatureTest, AskedForBesideTheDownloadWithTheDownloadsHeaders) {
  demo_shop::DemoShop shop;
  ASSERT_TRUE(shop.start());
  shop.set_download_signature("sig");
  ASSERT_EQ(fetch_signature_file(shop.download_url()).refused, SignatureVerdict::good);
  // There must be exactly one request: no retry and no second ask.
  ASSERT_EQ(shop.requests().size(), 1u);
  const demo_shop::ReceivedRequest request = shop.requests().front();
  EXPECT_EQ(request.path, "/updates/korvani-dock.sig");
  // The headers must be exactly Host followed by the download's own header text, and nothing more.
  EXPECT_EQ(request.header_text, "Host: 127.0.0.1:" + std::to_string(shop.backend_port()) + "\r\n" +
                                     download_header_text() + "\r\n");

  EXPECT_EQ(fetch_signature_file("http://" + shop.unreachable_host() + "/updates/korvani-dock").refused,
            SignatureVerdict::missing);
  StopSignal stop;
  stop.stop();
  // A stop signal already set gives cancelled, not missing.
  EXPECT_EQ(fetch_signature_file(shop.download_url(), &stop).refused, SignatureVerdict::cancelled);
}

TEST(CheckDownloadedUpdateTest, WithoutAKeyNothingIsAskedFor) {
  demo_shop::DemoShop shop;
  ASSERT_TRUE(shop.start());
  test::TempDir dir;
  test::write_file(dir.path() / "update.exe.tmp", "program");
  // An empty key gives no_public_key, and the request list stays empty. The key is therefore
  // judged before anything is fetched.
  EXPECT_EQ(check_downloaded_update(shop.download_url(), (dir.path() / "update.exe.tmp").string(), "1.14", "")
                .verdict,
            SignatureVerdict::no_public_key);
  EXPECT_TRUE(shop.requests().empty());
}

// ---- the signing program ---------------------------------------------------

struct SignerRun {
  // -1 stays only if nothing sets the status.
  int status = -1;
  std::string out;
  std::string err;
};

// The program's standard output and error go to files in cwd. They are read back and then removed,
// so each run sees only its own output.
SignerRun run_signer(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path out = cwd / ".out";
  const fs::path err = cwd / ".err";
  SignerRun run;
  run.status = test::run_program(KORVANI_SIGN_UPDATE, args, cwd, out, err);
  run.out = test::read_file(out);
  run.err = test::read_file(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Each step runs the real program in one temporary folder, as the publisher would.
TEST(SignUpdateProgramTest, KeygenSignAndVerifyAsThePublisherRunsThem) {
  test::TempDir dir;
  const SignerRun keygen = run_signer({"keygen"}, dir.path());
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  const fs::path key_file = dir.path() / "korvani-update.key";
  ASSERT_TRUE(fs::exists(key_file));
#ifndef _WIN32
  // Only the owner may read the secret key. (Windows keeps no mode bits:
  // the user's own folder's rights stand for them.)
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  const std::string prefix = "KORVANI_UPDATE_PUBLIC_KEY=";
  // rfind with position 0 means the output starts with the prefix.
  ASSERT_EQ(keygen.out.rfind(prefix, 0), 0u) << keygen.out;
  // One line, ended by "\r\n" where standard output is in text mode (Windows).
  const std::string public_key =
      keygen.out.substr(prefix.size(), keygen.out.find_first_of("\r\n") - prefix.size());
  ASSERT_TRUE(parse_public_key(public_key)) << public_key;

  // A second keygen must not destroy the key every release depends on.
  const std::string key_text = test::read_file(key_file);
  // A second keygen fails with status 1 and leaves the key file byte for byte as it was.
  EXPECT_EQ(run_signer({"keygen"}, dir.path()).status, 1);
  EXPECT_EQ(test::read_file(key_file), key_text);
  // public-key prints the same line that keygen printed.
  EXPECT_EQ(run_signer({"public-key"}, dir.path()).out, keygen.out);

  const fs::path release = dir.path() / "korvani-dock";
  test::write_file(release, random_bytes(200000, 9));
  // sign writes korvani-dock.sig beside the release in cwd.
  const SignerRun sign = run_signer({"sign", "korvani-dock", "1.14"}, dir.path());
  ASSERT_EQ(sign.status, 0) << sign.err;
  const std::string signature = test::read_file(dir.path() / "korvani-dock.sig");
  EXPECT_TRUE(check_update_signature(release.string(), "1.14", signature, public_key).good());
  // The same signature checked against 1.15 names its true version, so the verdict is
  // other_version.
  EXPECT_EQ(check_update_signature(release.string(), "1.15", signature, public_key).verdict,
            SignatureVerdict::other_version);

  EXPECT_EQ(run_signer({"verify", "korvani-dock", "1.14", public_key}, dir.path()).status, 0);
  // verify fails with status 1 for the wrong version, and its error text contains the message
  // looked for below.
  const SignerRun other_version = run_signer({"verify", "korvani-dock", "1.15", public_key}, dir.path());
  EXPECT_EQ(other_version.status, 1);
  EXPECT_NE(other_version.err.find("更新文件签名无效"), std::string::npos) << other_version.err;

  // A key file named elsewhere; a file that is not there; a damaged key.
  EXPECT_EQ(run_signer({"keygen", "second.key"}, dir.path()).status, 0);
  EXPECT_EQ(run_signer({"sign", "korvani-dock", "1.14", "second.key"}, dir.path()).status, 0);
  EXPECT_EQ(check_update_signature(release.string(), "1.14", test::read_file(dir.path() / "korvani-dock.sig"),
                                   public_key)
                .verdict,
            SignatureVerdict::other_key);
  // A release that is not there fails, and no missing.sig is left behind, as checked further down.
  EXPECT_EQ(run_signer({"sign", "missing", "1.14"}, dir.path()).status, 1);
  // No tool would install a release signed as a version that is not dotted numbers.
  for (const char* version : {"1.14b", "v1.14", "1.14 "}) {
    SCOPED_TRACE(version);
    // The old .sig is removed first, so its absence afterwards shows that the refused run wrote
    // nothing.
    fs::remove(dir.path() / "korvani-dock.sig");
    const SignerRun refused = run_signer({"sign", "korvani-dock", version}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("dotted numbers"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir.path() / "korvani-dock.sig"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing.sig"));
  // Only the first 60 characters of the key file are kept, and the mode is set to 0600. The
  // refusal therefore comes from the contents and not from the mode check.
  test::write_file(dir.path() / "damaged.key", key_text.substr(0, 60));
  fs::permissions(dir.path() / "damaged.key", fs::perms::owner_read | fs::perms::owner_write);
  const SignerRun damaged = run_signer({"sign", "korvani-dock", "1.16", "damaged.key"}, dir.path());
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("not a korvani-dock update secret key"), std::string::npos) << damaged.err;

  // A key file that others could read may already be in other hands: it
  // signs nothing and gives no public key until it is the owner's alone.
  // Windows keeps access lists, not such bits: the user's own folder's
  // rights stand for them there.
  fs::remove(dir.path() / "korvani-dock.sig");
#ifndef _WIN32
  // Each bit is tried alone on top of owner read and write. Even others_exec is enough for the
  // program to refuse.
  for (const fs::perms others :
       {fs::perms::group_read, fs::perms::others_read, fs::perms::group_write, fs::perms::others_exec}) {
    SCOPED_TRACE(static_cast<int>(others));
    fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write | others);
    const SignerRun refused = run_signer({"sign", "korvani-dock", "1.14"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("can be read or changed by others"), std::string::npos) << refused.err;
    // The error names the exact chmod command for the default key file.
    EXPECT_NE(refused.err.find("chmod 600 korvani-update.key"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir.path() / "korvani-dock.sig"));
    // public-key also refuses while the mode is too open.
    EXPECT_EQ(run_signer({"public-key"}, dir.path()).status, 1);
  }
#endif
  // Once the mode is back to 0600, the same key signs again.
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run_signer({"sign", "korvani-dock", "1.14"}, dir.path()).status, 0);
  // Without a version, sign exits with status 2, kept apart from the failures that exit with 1.
  EXPECT_EQ(run_signer({"sign", "korvani-dock"}, dir.path()).status, 2);  // usage
}

}  // namespace
}  // namespace korvani
