// The legal-document commands over their context: the public catalogue without a token, the
// requirements, and the acceptance proving the text this client fetched.

#include "core/common/sha256.hpp"
#include "tests/account/account_context_fixture.hpp"

namespace vuru::desktop::test {
namespace {

// Runs the legal commands against a fake service and checks the queries, bodies and replies. The
// fetch command passes the catalogue through as received, while legal_accept works out the hash
// itself from the text that was fetched. A version already fetched is accepted without another
// request, and an unknown one makes legal_accept fetch the scene's catalogue first. The stated
// hashes are wrong on purpose in two tests, so that a copied value would be noticed.
constexpr std::string_view kVersion = "7d4c2b1a-0000-4000-8000-00000000abcd";
constexpr std::string_view kText = "第一条 用户应当遵守本协议。";

TEST_F(AccountContextTest, PublicDocumentsNeedNoSession) {
  const std::string catalog = FakeAccount::catalog_json(kVersion, kText, "stated-elsewhere");
  account_->answer_public_documents(catalog);
  // The scene may also come as an object with one null member; the other tests use the plain
  // string.
  const auto reply = call("legal_public_documents", R"({"scene":{"payment":null}})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto request = last("GET", FakeAccount::kPublicLegal);
  EXPECT_EQ(request->query, "scene=payment");
  EXPECT_FALSE(request->header("authorization"));
  // Passed through unchanged, members the service left out as null, +00:00 written as Z.
  const auto document = reply.value().at("documents").at(0);
  EXPECT_EQ(document.at("content_hash_sha256").as_string(), "stated-elsewhere");
  EXPECT_TRUE(document.at("description").is_null());
  EXPECT_EQ(document.at("published_at").as_string(), "2024-01-01T00:00:00Z");

  // Scene names are matched with their case, so the capital letter is refused.
  EXPECT_FALSE(call("legal_public_documents", R"({"scene":"Payment"})").resolved);
  fake_.rest().answer({"GET", std::string(FakeAccount::kPublicLegal)}, FakeAnswer::empty(401));
  EXPECT_EQ(code_of(call("legal_public_documents", R"({"scene":"all"})")), "UNAUTHORIZED");
  // With no token in play, a 401 is passed on as an error and must not start a token refresh.
  EXPECT_TRUE(session_->refresh_requests().empty());
}

TEST_F(AccountContextTest, AcceptanceSendsTheHashOfTheFetchedText) {
  go_online();
  account_->answer_requirements("registration");
  // Three hashes compete here: the service states "not-the-hash", the request below says
  // "front-end", and the body sent must hold the SHA-256 of kText.
  account_->answer_public_documents(FakeAccount::catalog_json(kVersion, kText, "not-the-hash"));
  ASSERT_TRUE(call("legal_public_documents", R"({"scene":"registration"})").resolved);
  const std::size_t fetched = account_->requests("GET", FakeAccount::kPublicLegal).size();

  // The version id comes in braces and capitals and leaves in the lower-case form of kVersion. The
  // unknown member x is dropped.
  const auto reply = call("legal_accept", R"({"request":{"scene":"registration","documents":[
      {"document_code":"terms","version_id":"{7D4C2B1A-0000-4000-8000-00000000ABCD}","content_hash_sha256":"front-end","x":1}]}})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(last("POST", FakeAccount::kLegalAcceptances)->body,
            R"({"scene":"registration","documents":[{"document_code":"terms","version_id":")" + std::string(kVersion) +
                R"(","content_hash_sha256":")" + core::sha256_hex(kText) + R"("}]})");
  // The catalogue was fetched above, so accepting must not ask for it again.
  EXPECT_EQ(account_->requests("GET", FakeAccount::kPublicLegal).size(), fetched);
}

TEST_F(AccountContextTest, AVersionNotFetchedYetIsFetchedFirst) {
  go_online();
  account_->answer_requirements("payment");
  account_->answer_public_documents(FakeAccount::catalog_json(kVersion, kText, core::sha256_hex(kText)));
  // Request and document are given as arrays here, with their members read by position.
  const auto reply = call("legal_accept", R"({"request":["payment",[["terms",")" + std::string(kVersion) + R"(","h"]]]})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  const auto fetches = account_->requests("GET", FakeAccount::kPublicLegal);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].query, "scene=payment");
  EXPECT_FALSE(fetches[0].header("authorization"));
  EXPECT_NE(last("POST", FakeAccount::kLegalAcceptances)->body.find(core::sha256_hex(kText)), std::string::npos);

  // A version the service does not list, or one that is no UUID, is refused; nothing is accepted.
  const std::size_t accepted = account_->requests("POST", FakeAccount::kLegalAcceptances).size();
  // The first id is a well-formed UUID that the catalogue lacks, the second does not parse; both
  // end in the same error.
  for (const char* version : {"00000000-0000-0000-0000-000000000000", "v1"}) {
    const auto refused = call("legal_accept", std::string(R"({"request":{"scene":"payment","documents":[
        {"document_code":"terms","version_id":")") + version + R"(","content_hash_sha256":"h"}]}})");
    expect_error(refused, "VALIDATION", "INVALID_UUID", "法律文档版本ID无效");
  }
  EXPECT_EQ(account_->requests("POST", FakeAccount::kLegalAcceptances).size(), accepted);

  // An empty document list is no error and is still sent to the service.
  const auto empty = call("legal_accept", R"({"request":{"scene":"all","documents":[]}})");
  ASSERT_TRUE(empty.resolved) << empty.json;
  EXPECT_EQ(last("POST", FakeAccount::kLegalAcceptances)->body, R"({"scene":"all","documents":[]})");
}

TEST_F(AccountContextTest, RequirementsCarryTheScene) {
  go_online();
  account_->answer_requirements("webhook_storage");
  const auto reply = call("legal_requirements", R"({"scene":"webhook_storage"})");
  ASSERT_TRUE(reply.resolved) << reply.json;
  EXPECT_EQ(last("GET", FakeAccount::kLegalRequirements)->query, "scene=webhook_storage");
  // Compares the whole text, so a reordered, added or lost member would fail.
  EXPECT_EQ(reply.json, FakeAccount::requirements_json("webhook_storage"));
}

}  // namespace
}  // namespace vuru::desktop::test
