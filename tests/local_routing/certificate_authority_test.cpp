// The local CA: created once and kept only in the credential store, checked when loaded, and the
// leaves it issues.

#include <openssl/asn1.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "core/api/product_profile.hpp"
#include "core/common/base64.hpp"
#include "core/json/json.hpp"
#include "core/local_routing/certificate_authority.hpp"
#include "core/local_routing/project_domain.hpp"
#include "platform/credential_store_in_memory.hpp"

namespace vuru::core::local_routing {
namespace {

using platform::InMemoryCredentialStore;
using platform::InMemoryRootCertificateStore;

std::string stored_text(InMemoryCredentialStore& store) {
  return store.read(kCredentialService, kCertificateAuthorityEntry).value().value();
}

std::string load_failure(InMemoryCredentialStore& store) {
  auto loaded = LocalCertificateAuthority::load_or_create(store);
  return loaded ? std::string("ok") : loaded.error().display();
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
std::unique_ptr<X509, X509Deleter> parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<X509, X509Deleter>{d2i_X509(nullptr, &p, static_cast<long>(der.size()))};
}

TEST(LocalCertificateAuthority, CreatedOnceThenLoadedWithTheSameThumbprint) {
  InMemoryCredentialStore store;
  auto first = LocalCertificateAuthority::load_or_create(store);
  ASSERT_TRUE(first) << first.error().display();
  const std::string record = stored_text(store);
  // The record fits the Windows store's limit, in UTF-16.
  EXPECT_LE(platform::utf16_code_units(record).value() * 2, platform::max_secret_utf16_bytes);
  EXPECT_EQ(record.find("\": "), std::string::npos);  // compact: no blank between members
  EXPECT_EQ(record.rfind("{\"version\":1,\"certificate_der_base64\":\"", 0), 0u);

  auto second = LocalCertificateAuthority::load_or_create(store);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ((*second)->thumbprint(), (*first)->thumbprint());
  EXPECT_EQ((*second)->expires_at(), (*first)->expires_at());
  EXPECT_EQ(stored_text(store), record);
  EXPECT_EQ(store.entry_count_for_test(), 1u);

  const auto ca = parse((*first)->certificate_der());
  ASSERT_TRUE(ca);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_get_ext_count(ca.get()), 3);  // basic constraints, key usage, subject key identifier
  const int days_valid = [&] {
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(ca.get()), X509_get0_notAfter(ca.get()));
    return days;
  }();
  EXPECT_EQ(days_valid, 3651);
}

TEST(LocalCertificateAuthority, ADamagedRecordFailsWithItsTextAndIsKept) {
  InMemoryCredentialStore store;
  ASSERT_TRUE(LocalCertificateAuthority::load_or_create(store));
  const std::string good = stored_text(store);
  auto record = json::from_text<StoredLocalCertificateAuthority>(good).value();
  InMemoryCredentialStore other;
  ASSERT_TRUE(LocalCertificateAuthority::load_or_create(other));
  const auto foreign = json::from_text<StoredLocalCertificateAuthority>(stored_text(other)).value();

  struct Case {
    std::string text;
    std::string expected;
  };
  auto with = [&](auto change) {
    StoredLocalCertificateAuthority r = record;
    change(r);
    return json::to_text(r).value();
  };
  const std::vector<Case> cases = {
      {"not json", "本机开发证书操作失败：Secret Service 中的本机 CA 已损坏"},
      {with([](auto& r) { r.version = 2; }), "本机开发证书操作失败：不支持的本机 CA 存储版本：2"},
      {with([](auto& r) { r.certificate_der_base64 += "A"; }), "本机 CA 证书编码已经损坏"},
      {with([](auto& r) { r.private_key_pem = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"; }),
       "本机 CA 私钥已经损坏："},
      {with([](auto& r) { r.certificate_der_base64 = base64_encode("not a certificate"); }), "本机 CA 不是有效 X.509 证书"},
      {with([&](auto& r) { r.private_key_pem = foreign.private_key_pem; }), "本机 CA 证书与安全存储私钥不匹配"},
      {with([](auto& r) { r.expires_at = "tomorrow"; }), "本机 CA 到期时间格式无效"},
      {with([](auto& r) { r.expires_at = "2001-01-01T00:00:00Z"; }), "本机 CA 已经过期，需要重新创建"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store.write(kCredentialService, kCertificateAuthorityEntry, c.text));
    const std::string failure = load_failure(store);
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    EXPECT_EQ(stored_text(store), c.text);
  }
  // An expiry later than the certificate's own is accepted until then.
  ASSERT_TRUE(store.write(kCredentialService, kCertificateAuthorityEntry,
                          with([](auto& r) { r.expires_at = "2999-01-01T00:00:00Z"; })));
  EXPECT_EQ(load_failure(store), "ok");
}

TEST(LocalCertificateAuthority, StoreFailuresAreSecureStorageErrorsAndStoreNothing) {
  InMemoryCredentialStore store;
  store.fail_next_write_for_test({platform::StoreErrorKind::failed, "locked"});
  const std::string failure = load_failure(store);
  EXPECT_EQ(failure, "Secret Service 安全凭证存储失败：locked");
  EXPECT_EQ(store.entry_count_for_test(), 0u);
}

TEST(LocalCertificateAuthority, LeavesNameExactlyTheDomain) {
  InMemoryCredentialStore store;
  auto ca = LocalCertificateAuthority::load_or_create(store).value();
  auto leaf = ca->issue_leaf(" Shop.Example.COM ");
  ASSERT_TRUE(leaf) << leaf.error().display();
  EXPECT_EQ(leaf->hostname, "shop.example.com");
  ASSERT_EQ(leaf->certificate_chain.size(), 2u);
  EXPECT_EQ(leaf->certificate_chain[1], ca->certificate_der());
  const auto x = parse(leaf->certificate_chain[0]);
  ASSERT_TRUE(x);
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get()));
  EXPECT_EQ(days * 86400 + seconds, 604800 + 300);
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))), "shop.example.com");
  GENERAL_NAMES_free(names);
  EXPECT_EQ(X509_get_key_usage(x.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(x.get()), 0);
  // Signed by the CA; a second leaf gets another serial.
  const auto issuer = parse(ca->certificate_der());
  EXPECT_EQ(X509_verify(x.get(), X509_get0_pubkey(issuer.get())), 1);
  const auto again = parse(ca->issue_leaf("shop.example.com").value().certificate_chain[0]);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(x.get()), X509_get0_serialNumber(again.get())), 0);
}

TEST(LocalCertificateAuthority, RootStoreInstallInspectAndRemove) {
  InMemoryCredentialStore store;
  InMemoryRootCertificateStore roots;
  auto ca = LocalCertificateAuthority::load_or_create(store).value();
  auto before = ca->inspect_root_store(roots).value();
  EXPECT_FALSE(before.installed);
  EXPECT_EQ(before.thumbprint.size(), 59u);
  EXPECT_EQ(std::count(before.thumbprint.begin(), before.thumbprint.end(), ':'), 19);
  auto installed = ca->install_root(roots).value();
  EXPECT_TRUE(installed.installed);
  EXPECT_TRUE(installed.trusted);
  EXPECT_TRUE(ca->install_root(roots).value().installed);
  EXPECT_EQ(roots.add_count_for_test(), 1u);

  roots.fail_next_for_test(platform::RootStoreError::Stage::remove, "busy");
  auto kept = remove_local_certificate_authority(store, roots);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().display(), "本机开发证书操作失败：删除 NSS 用户根证书失败：busy");
  EXPECT_EQ(store.entry_count_for_test(), 1u);
  ASSERT_TRUE(remove_local_certificate_authority(store, roots));
  EXPECT_EQ(roots.size_for_test(), 0u);
  EXPECT_EQ(store.entry_count_for_test(), 0u);
  EXPECT_TRUE(remove_local_certificate_authority(store, roots));  // nothing left: success
}

TEST(ProjectDomain, Checks) {
  const std::vector<std::string_view> reserved = {"api.vexlin.example", "vexlin.example"};
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" Shop.Example.COM ", "shop.example.com"},
      {"localhost", "localhost"},
      {"", "项目域名格式无效"},
      {".", "项目域名格式无效"},
      {"a.example.com.", "项目域名格式无效"},
      {"*.example.com", "项目域名格式无效"},
      {"example.com:443", "项目域名格式无效"},
      {"a@example.com", "项目域名格式无效"},
      {"example.com/x", "项目域名格式无效"},
      {"exa mple.com", "项目域名不是有效 DNS 名称"},
      {"10.0.0.1", "本机路由只允许精确项目域名，不允许 IP 地址"},
      {"0x7f.1", "本机路由只允许精确项目域名，不允许 IP 地址"},
      {"API.Vexlin.Example", "平台控制面和基础设施域名不能加入本机路由"},
      {"dev.api.vexlin.example", "dev.api.vexlin.example"},
  };
  for (const auto& c : cases) {
    auto checked = validate_project_domain(c.input, reserved);
    EXPECT_EQ(checked ? *checked : checked.error().detail(), c.expected) << c.input;
    if (!checked) {
      EXPECT_EQ(checked.error().kind(), PlatformError::Kind::PacService);
    }
  }
  // The product's own infrastructure hosts, in any letter case.
  for (const std::string_view host : api::PRODUCTION_PROFILE.projects.blocked_infrastructure_hosts) {
    std::string upper(host);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(validate_project_domain(upper).error().detail(), "平台控制面和基础设施域名不能加入本机路由") << host;
  }
  EXPECT_EQ(PlatformError(PlatformError::Kind::RoutingPreferences, "x").display(), "本机路由偏好操作失败：x");
}

}  // namespace
}  // namespace vuru::core::local_routing
