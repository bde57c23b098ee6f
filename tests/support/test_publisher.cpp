#include "support/test_publisher.h"

#include <stdexcept>

#include "update/update_signature.h"

namespace korvani::test {

TestPublisher::TestPublisher() {
  const auto pair = platform::make_sign_key_pair();
  if (!pair) throw std::runtime_error("no key pair could be made");
  key = *pair;
}

std::string TestPublisher::public_key() const { return public_key_text(key.public_key); }

std::string TestPublisher::signature_of(const std::string& bytes, const std::string& version) const {
  const auto signature =
      platform::sign_message(signed_message(version, platform::hash_bytes(bytes)), key.secret_key);
  if (!signature) throw std::runtime_error("signing failed");
  return signature_file_text({version, key_id(key.public_key), *signature});
}

void TestPublisher::publish(demo_shop::DemoShop& shop, const std::string& bytes, const std::string& version,
                            bool gzip) const {
  shop.set_download(bytes, gzip);
  shop.set_download_signature(signature_of(bytes, version));
}

}  // namespace korvani::test
