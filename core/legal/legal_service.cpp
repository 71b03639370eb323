/*
 * Sends the legal-document requests and keeps a bounded, mutex-guarded memory of the SHA-256
 * computed from the texts a catalogue delivered. A successful catalogue fetch feeds that memory
 * through record, and with_fetched_hashes reads it back to overwrite the hash in the proofs,
 * fetching a catalogue first when a version is missing. accept sends its proofs as given, so they
 * have to pass through with_fetched_hashes beforehand to carry computed hashes.
 */
#include "core/legal/legal_service.hpp"

#include <algorithm>
#include <utility>

#include "core/common/sha256.hpp"
#include "core/log/log.hpp"

namespace vuru::core::legal {
namespace {

namespace asio = boost::asio;

// True for an empty list, so with_fetched_hashes then returns an empty list without a request.
bool all_known(const std::vector<LegalProof>& proofs, const FetchedLegalTexts& texts) {
  return std::all_of(proofs.begin(), proofs.end(),
                     [&texts](const LegalProof& proof) { return texts.hash_of(proof.version_id).has_value(); });
}

}  // namespace

void FetchedLegalTexts::record(const PublicLegalDocumentCatalog& catalog) {
  for (const auto& document : catalog.documents) {
    std::string computed = sha256_hex(document.content_text);
    // A mismatch is only logged; the computed hash is remembered either way.
    if (computed != document.content_hash_sha256) {
      log::warn(log::kCoreTarget, "法律文档声明的摘要与正文不一致",
                {{"document_code", document.document_code}, {"version_id", document.version_id.to_string()}});
    }
    std::lock_guard lock{mutex_};
    auto [it, inserted] = hashes_.insert_or_assign(document.version_id, std::move(computed));
    (void)it;
    // A version seen again gets its new hash but keeps its place in order_, so no id is queued
    // twice.
    if (!inserted) continue;
    order_.push_back(document.version_id);
    // One id was added, so dropping one restores the bound: the 257th version pushes out the
    // first.
    if (order_.size() > kMaxRememberedVersions) {
      hashes_.erase(order_.front());
      order_.pop_front();
    }
  }
}

std::optional<std::string> FetchedLegalTexts::hash_of(const Uuid& version_id) const {
  std::lock_guard lock{mutex_};
  const auto it = hashes_.find(version_id);
  // The hash is returned as a copy, so nothing points into the map once the lock is released.
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

asio::awaitable<CoreResult<PublicLegalDocumentCatalog>> fetch_public_documents(const api::ApiClient& client,
                                                                               LegalSceneInput scene,
                                                                               FetchedLegalTexts& texts) {
  api::ApiRequest request{"GET", std::string(kPublicDocumentsPath)};
  request.query.emplace_back("scene", scene_wire_name(scene));
  auto catalog = co_await client.send_json<PublicLegalDocumentCatalog>(std::move(request));
  if (catalog) texts.record(*catalog);
  co_return catalog;
}

asio::awaitable<CoreResult<std::optional<std::vector<LegalProof>>>> with_fetched_hashes(
    const api::ApiClient& client, LegalSceneInput scene, FetchedLegalTexts& texts, std::vector<LegalProof> proofs) {
  if (!all_known(proofs, texts)) {
    auto fetched = co_await fetch_public_documents(client, scene, texts);
    if (!fetched) co_return std::move(fetched).error();
  }
  for (auto& proof : proofs) {
    auto hash = texts.hash_of(proof.version_id);
    // One version still missing empties the whole result; a partly filled list is never returned.
    if (!hash) co_return std::optional<std::vector<LegalProof>>{};
    proof.content_hash_sha256 = std::move(*hash);
  }
  co_return std::optional<std::vector<LegalProof>>{std::move(proofs)};
}

asio::awaitable<CoreResult<LegalRequirements>> fetch_requirements(auth::AuthManager& auth, LegalSceneInput scene) {
  api::ApiRequest request{"GET", std::string(kRequirementsPath)};
  request.query.emplace_back("scene", scene_wire_name(scene));
  co_return co_await auth.authorized_json<LegalRequirements>(std::move(request));
}

asio::awaitable<CoreResult<LegalRequirements>> accept(auth::AuthManager& auth, LegalSceneInput scene,
                                                     std::vector<LegalProof> proofs) {
  const LegalAcceptRequestBody body{scene_wire_name(scene), std::move(proofs)};
  api::ApiRequest request{"POST", std::string(kAcceptancesPath)};
  co_return co_await auth.authorized_json<LegalRequirements>(std::move(request), body);
}

}  // namespace vuru::core::legal
