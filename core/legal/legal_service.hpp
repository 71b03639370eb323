#pragma once
// The legal-document requests, and the texts this client has shown: the public catalogue (one
// request, no token), the account's requirements and the acceptance (authorised requests).
//
// A proof must name the text the user read, so the hash an acceptance sends is the SHA-256 of the
// content_text this client fetched for that version, never a hash taken on trust from the front
// end or the catalogue. FetchedLegalTexts keeps version → computed hash for the versions of every
// catalogue fetched in this run (bounded; the oldest go first).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api/api_client.hpp"
#include "core/auth/auth_manager.hpp"
#include "core/common/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/legal/records.hpp"

namespace vuru::core::legal {

inline constexpr std::string_view kPublicDocumentsPath = "api/v1/public/legal-documents";
inline constexpr std::string_view kRequirementsPath = "api/v1/account/legal-requirements";
inline constexpr std::string_view kAcceptancesPath = "api/v1/account/legal-acceptances";
inline constexpr std::size_t kMaxRememberedVersions = 256;

class FetchedLegalTexts {
 public:
  // Computes the hash of every document's content_text (its UTF-8 bytes) and remembers it; a
  // stated hash that differs is logged with the document code and version (never the text).
  void record(const PublicLegalDocumentCatalog& catalog);
  std::optional<std::string> hash_of(const Uuid& version_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Uuid, std::string> hashes_;
  std::deque<Uuid> order_;  // oldest first
};

// GET api/v1/public/legal-documents?scene=<scene> without a token, one exchange; the fetched
// texts are recorded. The catalogue is returned as the service sent it.
boost::asio::awaitable<CoreResult<PublicLegalDocumentCatalog>> fetch_public_documents(const api::ApiClient& client,
                                                                                       LegalSceneInput scene,
                                                                                       FetchedLegalTexts& texts);

// The proofs with the hash of the fetched text of each version. Versions not fetched yet are
// fetched first (one catalogue request for `scene`). Nothing inside when a version is still not
// among the fetched texts; the request's error when the catalogue could not be fetched.
boost::asio::awaitable<CoreResult<std::optional<std::vector<LegalProof>>>> with_fetched_hashes(
    const api::ApiClient& client, LegalSceneInput scene, FetchedLegalTexts& texts, std::vector<LegalProof> proofs);

// GET api/v1/account/legal-requirements?scene=<scene>.
boost::asio::awaitable<CoreResult<LegalRequirements>> fetch_requirements(auth::AuthManager& auth, LegalSceneInput scene);
// POST api/v1/account/legal-acceptances.
boost::asio::awaitable<CoreResult<LegalRequirements>> accept(auth::AuthManager& auth, LegalSceneInput scene,
                                                             std::vector<LegalProof> proofs);

}  // namespace vuru::core::legal
