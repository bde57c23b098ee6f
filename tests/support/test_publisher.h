#pragma once
// A publisher of updates made for one test: a key pair of its own (no key is
// ever kept in the tree), the signature files of releases made with it, and
// releases put on the demo shop's download address with their signature.
#include <string>

#include "demo_shop.h"
#include "platform/signature.h"

namespace korvani::test {

class TestPublisher {
 public:
  TestPublisher();

  std::string public_key() const;  // as the build setting holds it
  // The text of the signature file for `bytes` released as `version`.
  std::string signature_of(const std::string& bytes, const std::string& version) const;
  // Serves `bytes` (gzip-encoded if asked) at the shop's download address
  // and their signature for `version` beside them.
  void publish(demo_shop::DemoShop& shop, const std::string& bytes, const std::string& version,
               bool gzip = false) const;

  platform::SignKeyPair key;
};

}  // namespace korvani::test
