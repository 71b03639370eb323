/*
 * Ties plain structs to their JSON member names through static json_fields tables, so the records
 * hold no reading or writing code of their own. A legal_accept command arrives as
 * LegalAcceptCommandRequest with version ids still as text; the request to the service is
 * LegalAcceptRequestBody, built from parsed LegalProof values, and its answer is
 * LegalRequirements. The catalogue records supply the content_text from which the proof hashes are
 * computed. Scenes are an enum on the way in and plain text in the records exchanged with the
 * service.
 */
#pragma once
// The legal-document records: the public catalogue of a scene and the account's requirements, as
// the service sends them and as the front end receives them (passed through unchanged), and the
// command arguments of the legal commands.
//
// Read with the JSON layer's record rules (object by key in any order, unknown members skipped
// whatever their value, a repeated member refused, a missing required member refused); written
// compactly in declaration order with absent optional texts as null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/auth_flows/bodies.hpp"
#include "core/common/timestamp.hpp"
#include "core/common/uuid.hpp"
#include "core/json/json.hpp"

namespace vuru::core::legal {

// A new scene also needs a row in the variants table below, which holds its wire text.
enum class LegalSceneInput { all, registration, payment, webhook_storage };

}  // namespace vuru::core::legal

// A specialisation has to be declared in a namespace enclosing the template and before its first
// use, so the legal namespace is closed here and reopened before scene_wire_name.
template <>
struct vuru::core::json::EnumTraits<vuru::core::legal::LegalSceneInput> {
  // The array size is deduced from the rows. string_view is spelled out because std::pair would
  // otherwise deduce const char* from the literal.
  static constexpr std::array variants = {
      std::pair{vuru::core::legal::LegalSceneInput::all, std::string_view{"all"}},
      std::pair{vuru::core::legal::LegalSceneInput::registration, std::string_view{"registration"}},
      std::pair{vuru::core::legal::LegalSceneInput::payment, std::string_view{"payment"}},
      std::pair{vuru::core::legal::LegalSceneInput::webhook_storage, std::string_view{"webhook_storage"}},
  };
};

namespace vuru::core::legal {

// The wire text of a scene.
inline std::string scene_wire_name(LegalSceneInput scene) { return std::string(json::variant_name(scene)); }

// One published version of a document together with its full text. The optional members are the
// ones that may be without a value; the initialisers give the flags and numbers a defined value in
// an object built in code.
struct PublicLegalDocument {
  std::string document_code;
  std::string name;
  std::string public_slug;
  std::optional<std::string> description;
  bool required_for_registration = false;
  bool required_for_payment = false;
  bool required_for_webhook_storage = false;
  std::uint32_t sort_order = 0;
  // The key under which FetchedLegalTexts remembers the hash of content_text; proofs are matched
  // to texts by this id alone, not by document_code.
  Uuid version_id;
  std::string version_no;
  std::string title;
  std::optional<std::string> summary;
  std::uint32_t content_format = 0;
  // Hashed byte for byte as decoded. Trimming it or changing its line ends before record runs
  // would give another hash for the acceptance.
  std::string content_text;
  // Compared as text with the computed digest, only to log a difference; with_fetched_hashes does
  // not read it.
  std::string content_hash_sha256;  // as the service states it
  Timestamp effective_at;
  Timestamp published_at;

  static constexpr std::string_view json_name = "PublicLegalDocument";
  // The table has to follow the members: the class is still incomplete here, and a member pointer
  // can only name a member already declared. A new member needs an entry here too, or it is
  // neither read nor written.
  static constexpr auto json_fields = json::fields(
      json::field("document_code", &PublicLegalDocument::document_code), json::field("name", &PublicLegalDocument::name),
      json::field("public_slug", &PublicLegalDocument::public_slug),
      json::field("description", &PublicLegalDocument::description),
      json::field("required_for_registration", &PublicLegalDocument::required_for_registration),
      json::field("required_for_payment", &PublicLegalDocument::required_for_payment),
      json::field("required_for_webhook_storage", &PublicLegalDocument::required_for_webhook_storage),
      json::field("sort_order", &PublicLegalDocument::sort_order),
      json::field("version_id", &PublicLegalDocument::version_id),
      json::field("version_no", &PublicLegalDocument::version_no), json::field("title", &PublicLegalDocument::title),
      json::field("summary", &PublicLegalDocument::summary),
      json::field("content_format", &PublicLegalDocument::content_format),
      json::field("content_text", &PublicLegalDocument::content_text),
      json::field("content_hash_sha256", &PublicLegalDocument::content_hash_sha256),
      json::field("effective_at", &PublicLegalDocument::effective_at),
      json::field("published_at", &PublicLegalDocument::published_at));
};

// The scene is kept as text rather than as LegalSceneInput, so a scene name the enum lacks can
// still be passed on.
struct PublicLegalDocumentCatalog {
  std::string scene;
  Timestamp generated_at;
  // record walks this list in order, so if the memory overflows, versions listed earlier are
  // dropped before later ones.
  std::vector<PublicLegalDocument> documents;

  static constexpr std::string_view json_name = "PublicLegalDocumentCatalog";
  static constexpr auto json_fields = json::fields(json::field("scene", &PublicLegalDocumentCatalog::scene),
                                                   json::field("generated_at", &PublicLegalDocumentCatalog::generated_at),
                                                   json::field("documents", &PublicLegalDocumentCatalog::documents));
};

// The account's state for one document version. It carries no content_text, so a proof for it
// needs the text from the public catalogue.
struct LegalRequirementDocument {
  std::string document_code;
  std::string name;
  std::string public_slug;
  Uuid version_id;
  std::string version_no;
  std::string title;
  // The service's statement; there is no text in this record to compute it from.
  std::string content_hash_sha256;
  Timestamp effective_at;
  // The nullable_required tag in the table sets this apart from the catalogue's optional texts:
  // null is a valid value, but leaving the member out is an error.
  std::optional<Timestamp> accepted_at;  // present, may be null
  bool accepted = false;

  static constexpr std::string_view json_name = "LegalRequirementDocument";
  static constexpr auto json_fields = json::fields(
      json::field("document_code", &LegalRequirementDocument::document_code),
      json::field("name", &LegalRequirementDocument::name),
      json::field("public_slug", &LegalRequirementDocument::public_slug),
      json::field("version_id", &LegalRequirementDocument::version_id),
      json::field("version_no", &LegalRequirementDocument::version_no),
      json::field("title", &LegalRequirementDocument::title),
      json::field("content_hash_sha256", &LegalRequirementDocument::content_hash_sha256),
      json::field("effective_at", &LegalRequirementDocument::effective_at),
      json::field("accepted_at", &LegalRequirementDocument::accepted_at, json::nullable_required),
      json::field("accepted", &LegalRequirementDocument::accepted));
};

// The answer to both the requirements request and the acceptance, so an acceptance brings the
// resulting state back without a second request.
struct LegalRequirements {
  std::string scene;
  // Taken from the service, not derived here from the accepted flags of the documents.
  bool fulfilled = false;
  Timestamp generated_at;
  std::vector<LegalRequirementDocument> documents;

  static constexpr std::string_view json_name = "LegalRequirements";
  static constexpr auto json_fields = json::fields(json::field("scene", &LegalRequirements::scene),
                                                   json::field("fulfilled", &LegalRequirements::fulfilled),
                                                   json::field("generated_at", &LegalRequirements::generated_at),
                                                   json::field("documents", &LegalRequirements::documents));
};

// One proof of legal_accept as the front end sends it (version_id still unparsed).
struct LegalProofCommandInput {
  std::string document_code;
  // Kept as text so that reading the command does not depend on a well-formed id; it has to become
  // a Uuid before the fetched hashes can be looked up.
  std::string version_id;
  // Does not decide what is sent: with_fetched_hashes replaces the hash of a proof with the one
  // computed from the fetched text.
  std::string content_hash_sha256;

  static constexpr std::string_view json_name = "LegalProofCommandInput";
  static constexpr auto json_fields =
      json::fields(json::field("document_code", &LegalProofCommandInput::document_code),
                   json::field("version_id", &LegalProofCommandInput::version_id),
                   json::field("content_hash_sha256", &LegalProofCommandInput::content_hash_sha256));
};

// The `request` argument of legal_accept.
struct LegalAcceptCommandRequest {
  // Typed, so it can be passed directly to the request functions, which turn it into wire text
  // themselves.
  LegalSceneInput scene = LegalSceneInput::all;
  std::vector<LegalProofCommandInput> documents;

  static constexpr std::string_view json_name = "LegalAcceptCommandRequest";
  static constexpr auto json_fields = json::fields(json::field("scene", &LegalAcceptCommandRequest::scene),
                                                   json::field("documents", &LegalAcceptCommandRequest::documents));
};

using LegalProof = auth_flows::LegalProof;

// POST api/v1/account/legal-acceptances.
struct LegalAcceptRequestBody {
  // Filled from scene_wire_name, so it holds one of the texts in the variants table.
  std::string scene;
  std::vector<LegalProof> documents;

  static constexpr std::string_view json_name = "LegalAcceptRequestBody";
  static constexpr auto json_fields = json::fields(json::field("scene", &LegalAcceptRequestBody::scene),
                                                   json::field("documents", &LegalAcceptRequestBody::documents));
};

}  // namespace vuru::core::legal
