#include <optional>

#include "platform/root_certificate_store.hpp"

namespace vuru::platform {

std::optional<RootStoreError> InMemoryRootCertificateStore::take_failure(RootStoreError::Stage stage) {
  if (!next_failure_ || next_failure_->stage != stage) return std::nullopt;
  std::optional<RootStoreError> failure = std::move(next_failure_);
  next_failure_.reset();
  return failure;
}

Result<bool, RootStoreError> InMemoryRootCertificateStore::contains(const CertificateThumbprint& thumbprint) {
  std::lock_guard lock{mutex_};
  if (auto failure = take_failure(RootStoreError::Stage::open)) return std::move(*failure);
  return certificates_.contains(thumbprint);
}

Result<void, RootStoreError> InMemoryRootCertificateStore::add(std::string_view der,
                                                               const CertificateThumbprint& thumbprint) {
  std::lock_guard lock{mutex_};
  if (auto failure = take_failure(RootStoreError::Stage::add)) return std::move(*failure);
  certificates_[thumbprint] = std::string(der);
  ++adds_;
  return {};
}

Result<bool, RootStoreError> InMemoryRootCertificateStore::remove(const CertificateThumbprint& thumbprint) {
  std::lock_guard lock{mutex_};
  if (auto failure = take_failure(RootStoreError::Stage::remove)) return std::move(*failure);
  return certificates_.erase(thumbprint) > 0;
}

void InMemoryRootCertificateStore::fail_next_for_test(RootStoreError::Stage stage, std::string message) {
  std::lock_guard lock{mutex_};
  next_failure_ = RootStoreError{stage, std::move(message)};
}

std::size_t InMemoryRootCertificateStore::size_for_test() const {
  std::lock_guard lock{mutex_};
  return certificates_.size();
}

std::size_t InMemoryRootCertificateStore::add_count_for_test() const {
  std::lock_guard lock{mutex_};
  return adds_;
}

}  // namespace vuru::platform
