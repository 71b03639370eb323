#include "desktop/commands/legal_commands.hpp"

#include <utility>
#include <vector>

#include "core/legal/legal_service.hpp"
#include "desktop/app_state/app_state.hpp"
#include "desktop/commands/online_guard.hpp"
#include "desktop/ipc/parameters.hpp"
#include "desktop/ipc/reply.hpp"

namespace vuru::desktop::commands {

namespace asio = boost::asio;
namespace legal = core::legal;

namespace {

core::CommandError invalid_version() {
  return core::CommandError::validation("INVALID_UUID", std::string(kLegalVersionInvalid));
}

}  // namespace

namespace legal_commands {

std::optional<core::CommandError> require_online(const AppState& state) {
  return require_online_access(state, kLegalOfflineMessage);
}

}  // namespace legal_commands

asio::awaitable<void> legal_public_documents(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto scene = p.required<legal::LegalSceneInput>("scene");
  const auto state = p.state();
  if (!p.ok()) co_return p.reject(invocation);
  auto catalog = co_await legal::fetch_public_documents(state->auth_manager()->api_client(), scene, state->legal_texts());
  ipc::reply(invocation, catalog);
}

asio::awaitable<void> legal_requirements(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  const auto scene = p.required<legal::LegalSceneInput>("scene");
  auto call = [&](AppState& state) { return legal::fetch_requirements(*state.auth_manager(), scene); };
  co_await reply_guarded(p, invocation, legal_commands::require_online, std::move(call));
}

asio::awaitable<void> legal_accept(AppHandle& app, ipc::Invocation invocation) {
  ipc::Parameters p{app, invocation};
  auto request = p.required<legal::LegalAcceptCommandRequest>("request");
  const auto state = p.guarded_state(legal_commands::require_online);
  if (!p.ok()) co_return p.reject(invocation);

  std::vector<legal::LegalProof> proofs;
  proofs.reserve(request.documents.size());
  for (auto& document : request.documents) {
    // The nil UUID is a version identifier like any other here.
    auto version_id = core::Uuid::parse(document.version_id);
    if (!version_id) co_return ipc::reject(invocation, invalid_version());
    proofs.push_back(legal::LegalProof{std::move(document.document_code), *version_id,
                                       std::move(document.content_hash_sha256)});
  }
  // Each proof names the text this client fetched, not the hash it was handed.
  auto proven = co_await legal::with_fetched_hashes(state->auth_manager()->api_client(), request.scene,
                                                    state->legal_texts(), std::move(proofs));
  if (!proven) co_return ipc::reject(invocation, std::move(proven).error());
  if (!*proven) co_return ipc::reject(invocation, invalid_version());
  auto accepted = co_await legal::accept(*state->auth_manager(), request.scene, std::move(**proven));
  ipc::reply(invocation, accepted);
}

}  // namespace vuru::desktop::commands
