#pragma once
// A throw-away certificate authority for tests: generated in process at test time, never written
// to disk. It signs a leaf for localhost (DNS localhost, IP 127.0.0.1 and ::1) and any other
// leaf a test asks for.

#include <string>
#include <string_view>
#include <vector>

namespace vuru::test {

struct CertifiedKey {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8 PEM
};

class TestCa {
 public:
  // A CA and its localhost leaf (EC P-256, SHA-256 signatures, valid from an hour ago for 30 days).
  // Aborts the test program when OpenSSL fails: no test can go on without certificates.
  static TestCa generate(std::string_view common_name = "Vuru Test CA");

  const std::string& certificate_pem() const { return ca_.certificate_pem; }
  const std::string& private_key_pem() const { return ca_.private_key_pem; }
  const CertifiedKey& localhost() const { return localhost_; }

  // A server and client leaf signed by this CA; each name is a DNS name or an IP address
  // (v4 or v6), as its text says.
  CertifiedKey issue(std::string_view common_name, const std::vector<std::string>& names) const;

 private:
  TestCa() = default;
  CertifiedKey ca_;
  CertifiedKey localhost_;
};

}  // namespace vuru::test
