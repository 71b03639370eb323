/*
 * Answers the legal-document commands by reading the parameters, applying the online guard to the
 * account's commands and passing the work to the legal service. The catalogue command hands the
 * shared text store to its fetch, and an acceptance hands the same store to the step that puts
 * hashes into its proofs. Nothing is accepted until each version id has parsed and that step has
 * returned proofs.
 */
#include "desktop/commands/legal_commands.hpp"

#include <utility>
#include <vector>

#include "core/legal/legal_service.hpp"
#include "desktop/commands/online_access.hpp"
#include "desktop/commands/online_reply.hpp"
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

std::optional<core::CommandError> require_online(const LegalContext& context) {
  return require_online_mode(context.is_online(), kLegalOfflineMessage);
}

}  // namespace legal_commands

asio::awaitable<void> legal_public_documents(const LegalContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto scene = p.required<legal::LegalSceneInput>("scene");
  if (!p.ok()) co_return p.reject(invocation);
  auto catalog = co_await legal::fetch_public_documents(context.auth->api_client(), scene, *context.texts);
  ipc::reply(invocation, catalog);
}

asio::awaitable<void> legal_requirements(const LegalContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  const auto scene = p.required<legal::LegalSceneInput>("scene");
  // The lambda defers the request, leaving reply_unless_refused to start it. Capturing by
  // reference holds because this coroutine's frame, with scene in it, waits for the reply.
  auto call = [&] { return legal::fetch_requirements(*context.auth, scene); };
  co_await reply_unless_refused(p, invocation, legal_commands::require_online(context), std::move(call));
}

asio::awaitable<void> legal_accept(const LegalContext& context, ipc::Invocation invocation) {
  ipc::Parameters p{invocation};
  auto request = p.required<legal::LegalAcceptCommandRequest>("request");
  p.refuse(legal_commands::require_online(context));
  if (!p.ok()) co_return p.reject(invocation);

  std::vector<legal::LegalProof> proofs;
  proofs.reserve(request.documents.size());
  for (auto& document : request.documents) {
    // The nil UUID is a version identifier like any other here.
    auto version_id = core::Uuid::parse(document.version_id);
    // The first id that fails to parse ends the command before a request is sent, even when
    // earlier documents were good.
    if (!version_id) co_return ipc::reject(invocation, invalid_version());
    proofs.push_back(legal::LegalProof{std::move(document.document_code), *version_id,
                                       std::move(document.content_hash_sha256)});
  }
  // Each proof names the text this client fetched, not the hash it was handed.
  auto proven = co_await legal::with_fetched_hashes(context.auth->api_client(), request.scene, *context.texts,
                                                    std::move(proofs));
  if (!proven) co_return ipc::reject(invocation, std::move(proven).error());
  // The result has two layers: the outer one carries a failure of the step itself, while an empty
  // inner value means there are no proofs to send and is answered like an unparsable id.
  if (!*proven) co_return ipc::reject(invocation, invalid_version());
  auto accepted = co_await legal::accept(*context.auth, request.scene, std::move(**proven));
  ipc::reply(invocation, accepted);
}

}  // namespace vuru::desktop::commands
