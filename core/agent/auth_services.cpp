/*
 * Adapts one shared AuthManager to two narrow interfaces, session access and the project-tree
 * fetch. Each adapter holds a shared_ptr to the manager, so the manager lives at least as long as
 * the adapter. Neither adapter stores a token, an identity or a tree: each call goes to the
 * manager again.
 */
#include "core/agent/auth_services.hpp"

#include <utility>

#include "core/project_tree/records.hpp"

namespace vuru::core::agent {
namespace {

class AuthSessionAccess final : public control::SessionAccess {
 public:
  explicit AuthSessionAccess(std::shared_ptr<auth::AuthManager> auth) : auth_{std::move(auth)} {}

  boost::asio::awaitable<CoreResult<std::string>> access_token() override { co_return co_await auth_->access_token(); }

  boost::asio::awaitable<std::optional<control::SessionIdentity>> session_snapshot() override {
    // Taken without suspending, so the three ids below come from a single snapshot and cannot mix
    // two sessions. Without a snapshot the caller gets nullopt, not an error.
    auto snapshot = auth_->session_snapshot();
    if (!snapshot) co_return std::nullopt;
    co_return control::SessionIdentity{snapshot->session_id, snapshot->user.id, snapshot->device.id};
  }

  boost::asio::awaitable<CoreResult<void>> clear_session() override { co_return co_await auth_->clear_session(); }

 private:
  std::shared_ptr<auth::AuthManager> auth_;
};

class AuthProjectTreeSource final : public control::ProjectTreeSource {
 public:
  explicit AuthProjectTreeSource(std::shared_ptr<auth::AuthManager> auth) : auth_{std::move(auth)} {}

  boost::asio::awaitable<CoreResult<project_tree::ProjectTree>> fetch_project_tree() override {
    api::ApiRequest request;
    request.method = "GET";
    request.path = "api/v1/project-tree";
    // access_token stays unset in the request, because it goes through the manager's authorised
    // call and not straight to ApiClient.
    co_return co_await auth_->authorized_json<project_tree::ProjectTree>(std::move(request));
  }

 private:
  std::shared_ptr<auth::AuthManager> auth_;
};

}  // namespace

std::shared_ptr<control::SessionAccess> session_access(std::shared_ptr<auth::AuthManager> auth) {
  return std::make_shared<AuthSessionAccess>(std::move(auth));
}

std::shared_ptr<control::ProjectTreeSource> project_tree_source(std::shared_ptr<auth::AuthManager> auth) {
  return std::make_shared<AuthProjectTreeSource>(std::move(auth));
}

}  // namespace vuru::core::agent
