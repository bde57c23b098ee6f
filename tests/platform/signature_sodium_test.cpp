// The signature adapter: known answers from RFC 8032 and the BLAKE2b
// reference, a signature that holds for nothing but what was signed, file
// hashes read in pieces, and base64 that takes one spelling only.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "support/test_support.h"

namespace korvani::platform {
namespace {

namespace fs = std::filesystem;

// Turns each pair of hex digits into one byte, so 128 digits give 64 bytes; the loop needs two
// characters left, so a lone last digit is dropped.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Fills a zero-initialised array from the decoded bytes, so fewer than N bytes leave zeros at the
// end; the caller must pass no more than N bytes' worth of hex, since std::copy does not check the
// end of the array.
template <std::size_t N>
std::array<unsigned char, N> array_of(std::string_view hex) {
  const std::string bytes = from_hex(hex);
  std::array<unsigned char, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Works on any container with begin and end, such as the key, signature and hash arrays, so they
// compare as strings against from_hex output.
std::string bytes_of(const auto& array) { return std::string(array.begin(), array.end()); }

// A fixed seed gives the same bytes on every run, so a failing case repeats exactly; each byte is
// the low 8 bits of one 32-bit draw.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

struct Rfc8032Case {
  const char* note;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// Each Rfc8032Case becomes its own test, named by the fixture's NamedAfterNote argument, so a
// failure points at the case.
class Ed25519KnownAnswer : public ::testing::TestWithParam<Rfc8032Case> {};

TEST_P(Ed25519KnownAnswer, SignsAndChecksAsTheStandardSays) {
  const Rfc8032Case& c = GetParam();
  // The secret key is the seed followed by the public key; sign_key_pair_of must give that public
  // half back, and the later test shows a mismatched half is refused.
  const SignSecretKey secret = array_of<kSignSecretKeyBytes>(std::string(c.seed) + c.public_key);
  const auto pair = sign_key_pair_of(secret);
  ASSERT_TRUE(pair);
  EXPECT_EQ(bytes_of(pair->public_key), from_hex(c.public_key));
  const std::string message = from_hex(c.message);
  // Ed25519 signing is deterministic, so the bytes can be checked exactly, not only verified.
  const auto signature = sign_message(message, pair->secret_key);
  ASSERT_TRUE(signature);
  EXPECT_EQ(bytes_of(*signature), from_hex(c.signature));
  EXPECT_TRUE(signature_holds(message, *signature, pair->public_key));
}

INSTANTIATE_TEST_SUITE_P(
    Rfc8032, Ed25519KnownAnswer,
    ::testing::Values(
        Rfc8032Case{"test 1, the empty message",
                    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
                    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
                    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
                    "1cf9b46bd2"
                    "5bf5f0595bbe24655141438e7a100b"},
        Rfc8032Case{
            "test 2, one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
            "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
            "387b2eaeb4302aeeb00d291612bb0c00"}),
    test::NamedAfterNote{});

TEST(SignatureTest, HoldsOnlyForTheMessageAndKeyItWasMadeWith) {
  const auto pair = make_sign_key_pair();
  const auto other = make_sign_key_pair();
  ASSERT_TRUE(pair && other);
  EXPECT_NE(pair->public_key, other->public_key);
  // The text is followed by 64 seeded random bytes, so the message is fixed across runs but not
  // trivial.
  const std::string message = "korvani-dock update v1\n1.14\n" + random_bytes(64, 1);
  const auto signature = sign_message(message, pair->secret_key);
  ASSERT_TRUE(signature);

  // Each altered input differs from the signed one by a single bit: bit 0 of signature byte 10,
  // and the top bit of the message's last byte.
  Signature flipped = *signature;
  flipped[10] ^= 0x01;
  std::string changed = message;
  changed.back() ^= 0x80;
  struct Case {
    const char* note;
    std::string message;
    Signature signature;
    SignPublicKey key;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"as it was signed", message, *signature, pair->public_key, true},
      {"one bit of the message changed", changed, *signature, pair->public_key, false},
      {"the message one byte shorter", message.substr(0, message.size() - 1), *signature, pair->public_key,
       false},
      {"the message one byte longer", message + "x", *signature, pair->public_key, false},
      {"one bit of the signature changed", message, flipped, pair->public_key, false},
      {"another key", message, *signature, other->public_key, false},
      {"no signature at all", message, Signature{}, pair->public_key, false},
  };
  // SCOPED_TRACE prints the note with any failure, because the loop alone does not show which case
  // failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(signature_holds(c.message, c.signature, c.key), c.holds);
  }
}

TEST(SignatureTest, ASecretKeyWhosePublicHalfWasChangedIsRefused) {
  const auto pair = make_sign_key_pair();
  ASSERT_TRUE(pair);
  const auto again = sign_key_pair_of(pair->secret_key);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key, pair->public_key);
  EXPECT_EQ(again->secret_key, pair->secret_key);

  SignSecretKey altered = pair->secret_key;
  // The secret key ends in its public half, so flipping its last byte leaves the seed intact while
  // the stored public key no longer matches it.
  altered[kSignSecretKeyBytes - 1] ^= 0x01;  // in the public half
  EXPECT_FALSE(sign_key_pair_of(altered));
}

// hash_bytes gives a 64-byte BLAKE2b digest, checked here for the empty input and for "abc".
TEST(HashTest, KnownAnswersOfBlake2b512) {
  EXPECT_EQ(bytes_of(hash_bytes("")),
            from_hex("786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
                     "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"));
  EXPECT_EQ(bytes_of(hash_bytes("abc")),
            from_hex("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
}

TEST(HashTest, AFileHashesAsItsBytesWhateverItsSize) {
  test::TempDir dir;
  const fs::path file = dir.path() / "release";
  // Around the 64 KiB piece the file is read in, and well beyond it.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u + 5u, 2u * 1024u * 1024u + 3u}) {
    SCOPED_TRACE(size);
    // Seeding with the size gives each length its own content, so equal hashes cannot come from
    // reused bytes.
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    test::write_file(file, bytes);
    const auto hash = hash_file(file.string());
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, hash_bytes(bytes));
  }
  EXPECT_FALSE(hash_file((dir.path() / "missing").string()));
  EXPECT_FALSE(hash_file(dir.path().string()));  // a directory cannot be read as a file
}

TEST(Base64Test, EveryLengthComesBack) {
  for (std::size_t size = 0; size <= 70; ++size) {
    SCOPED_TRACE(size);
    const std::string bytes = random_bytes(size, 100 + static_cast<unsigned>(size));
    const std::string text = to_base64(bytes);
    // Padded output has four characters per started group of three bytes: size 1 gives 4, size 4
    // gives 8, and size 70 gives 96.
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    const auto back = from_base64(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(to_base64("f"), "Zg==");
}

TEST(Base64Test, OnlyTheOneSpellingIsTaken) {
  struct Case {
    const char* note;
    const char* text;
  };
  // Only the padded, standard-alphabet form is accepted. In "Zh==", 'h' is 33, which leaves its
  // low bit set among the four bits after the one decoded byte; 'g' is 32, which leaves them zero.
  for (const Case& c :
       {Case{"padding left out", "Zg"}, Case{"one padding sign short", "Zg="},
        Case{"stray bits before the padding", "Zh=="}, Case{"a blank in front", " Zg=="},
        Case{"a line break behind", "Zg==\n"}, Case{"a character outside the alphabet", "Z!=="},
        Case{"the URL-safe alphabet", "-_8="}, Case{"text behind the padding", "Zg==Zg=="}}) {
    SCOPED_TRACE(c.note);
    EXPECT_FALSE(from_base64(c.text));
  }
}

}  // namespace
}  // namespace korvani::platform
