#pragma once

// A certificate authority for the tests' HTTPS servers, made when the tests run so it never
// expires in a build folder, and a second one that signed nothing the servers show.

#include <filesystem>
#include <string>

namespace wickerloom::test {

struct TestPki {
  std::string ca_pem;                      // the authority that signed the server's certificate
  std::string other_ca_pem;                // an authority that signed nothing the server shows
  std::filesystem::path certificate_file;  // for 127.0.0.1 and localhost
  std::filesystem::path key_file;
};

// Made once per test process with OpenSSL's library, so no openssl program has to be installed.
const TestPki& test_pki();

}  // namespace wickerloom::test
