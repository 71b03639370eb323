// The NSS database as the user's root store, in a temporary folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>

#include "core/local_routing/certificate_authority.hpp"
#include "platform/credential_store_in_memory.hpp"
#include "platform/root_certificate_store_nss.hpp"
#include "tests/platform/platform_test_support.hpp"

namespace vuru::platform {
namespace {

// The shell runs the command and only its standard output comes back; the exit status is dropped.
// If popen fails the result is an empty string, so a caller that searches the text fails its
// expectation instead of crashing.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

TEST(NssRootCertificateStore, CreatesAPrivateDatabaseAndAddsFindsAndRemovesByThumbprint) {
  test::TempFolder home;
  const std::string folder = (home.path() / ".pki" / "nssdb").string();
  InMemoryCredentialStore credentials;
  auto authority = core::local_routing::LocalCertificateAuthority::load_or_create(credentials).value();
  NssRootCertificateStore store{folder};

  // A lookup before any add must succeed and say no, although neither `.pki` nor `nssdb` was
  // created by the test. The stat below then expects the database folder to exist already.
  EXPECT_FALSE(store.contains(authority->thumbprint()).value());
  struct stat info{};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, so that only the permissions are compared.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_TRUE(store.add(authority->certificate_der(), authority->thumbprint()));
  EXPECT_TRUE(store.contains(authority->thumbprint()).value());
  // Through the root store of the certificate authority as well.
  EXPECT_TRUE(authority->install_root(store).value().installed);

  // An independent look with NSS's own tool; where certutil is not on the PATH, this part is left
  // out and the test goes on.
  if (::system("command -v certutil >/dev/null 2>&1") == 0) {
    const std::string listing = run_command("certutil -L -d sql:" + folder);
    EXPECT_NE(listing.find("Vexlin Vuru Local Development CA"), std::string::npos) << listing;
    EXPECT_NE(listing.find("C,,"), std::string::npos) << listing;
  }

  EXPECT_TRUE(store.remove(authority->thumbprint()).value());
  EXPECT_FALSE(store.contains(authority->thumbprint()).value());
  // Removing a certificate that is already gone is a success with the answer false, not an error.
  EXPECT_FALSE(store.remove(authority->thumbprint()).value());
}

}  // namespace
}  // namespace vuru::platform
