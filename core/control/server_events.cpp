// What the session does with each of the service's events, and how it brings the project-tree
// cache to a configuration revision.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>

#include "core/control/session.hpp"
#include "core/log/log.hpp"
#include "core/sync/unless_cancelled.hpp"

namespace vuru::core::control::detail {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// An id from the service that must be a UUID other than the nil one.
std::optional<Uuid> parse_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

// An optional id from the service: empty or unparsable text counts as none.
std::optional<Uuid> parse_optional_id(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return *id;
}

std::optional<std::string> text_or_none(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The text shown for a revocation: the message, or the reason when the message is empty.
std::string shown_text(const std::string& message, const std::string& reason) {
  return message.empty() ? reason : message;
}

void log_with_code(std::string_view message, const CoreError& error) {
  const auto code = error.code();
  log::warn(kLogTarget, message,
            {{"code", code ? std::string(*code) : std::string()}, {"error", error.display()}});
}

// The code reported for a failed source-device sync: the failure's own code for the areas that
// carry one, else the generic code.
std::string sync_failure_code(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::AccountProfile:
    case CoreError::Kind::ApiDocument:
    case CoreError::Kind::ContentWorkspace:
    case CoreError::Kind::Realtime:
      return std::string(error.code().value_or(kSourceSyncFailedCode));
    default:
      return std::string(kSourceSyncFailedCode);
  }
}

// Sends `reply` `copies` times; a closed queue (the session ended) drops the rest silently.
asio::awaitable<void> send_sync_replies(SendQueue queue, pb::ClientControlMessage reply, std::size_t copies) {
  for (std::size_t i = 0; i < copies; ++i) {
    if (!co_await queue.send(reply)) co_return;
  }
}

// Runs beside the session under its token: uploads the workspace and answers the service on the
// send queue, once for the request and once for each repeat that arrived meanwhile. When the
// session has ended by then, the queue is closed and the answer is lost.
asio::awaitable<void> source_sync_task(std::shared_ptr<DocumentService> documents, SendQueue queue,
                                      sync::CancellationToken token, std::shared_ptr<SourceSyncLedger> ledger,
                                      DocumentSyncRequest request) {
  try {
    auto syncing = documents->sync_to_requester(request);
    auto synced = co_await sync::unless_cancelled(token, std::move(syncing));
    if (!synced) co_return;
    auto& uploaded = *synced;
    pb::ClientControlMessage message;
    auto* result = message.mutable_document_sync_result();
    result->set_request_id(request.request_id.to_string());
    if (uploaded) {
      result->set_success(true);
      result->set_result_version_id(uploaded->to_string());
    } else {
      result->set_error_code(sync_failure_code(uploaded.error()));
    }
    std::size_t copies = 1;
    {
      std::lock_guard held{ledger->mutex};
      auto& entry = ledger->entries[request.request_id];
      entry.reply = message;
      copies += std::exchange(entry.waiting_repeats, 0);
    }
    co_await (token.cancelled() || send_sync_replies(queue, std::move(message), copies));
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "文档补传任务异常结束", {{"error", e.what()}});
  }
}

asio::awaitable<CoreResult<void>> on_document_sync_requested(SessionScope& scope,
                                                            const pb::DocumentSyncRequested& m) {
  if (!scope.deps.documents) {
    log::debug(kLogTarget, "当前 Agent 未启用文档同步服务，忽略补传请求");
    co_return CoreResult<void>{};
  }
  scope.publish(event::DocumentSyncRequested{m.request_id(), m.project_id(), m.document_id(),
                                             m.requested_by_device_id(), m.workspace_hash(), m.local_revision(),
                                             static_cast<std::int64_t>(m.expires_at_ms())});
  const auto request_id = parse_id(m.request_id());
  if (!request_id) {
    log::warn(kLogTarget, "Server 下发了无效的文档同步请求 ID", {{"request_id", m.request_id()}});
    co_return CoreResult<void>{};
  }
  const auto project_id = parse_id(m.project_id());
  if (!project_id) {
    log::warn(kLogTarget, "Server 下发了无效的文档同步项目 ID", {{"project_id", m.project_id()}});
    co_return CoreResult<void>{};
  }
  // A request id runs once per session; a repeat gets the first outcome.
  std::optional<pb::ClientControlMessage> known_reply;
  {
    std::lock_guard held{scope.syncs->mutex};
    auto [entry, fresh] = scope.syncs->entries.try_emplace(*request_id);
    if (!fresh) {
      if (!entry->second.reply) {
        ++entry->second.waiting_repeats;
        co_return CoreResult<void>{};
      }
      known_reply = entry->second.reply;
    }
  }
  const auto executor = co_await asio::this_coro::executor;
  if (known_reply) {
    asio::co_spawn(executor, send_sync_replies(scope.queue, std::move(*known_reply), 1), asio::detached);
    co_return CoreResult<void>{};
  }
  DocumentSyncRequest request{scope.identity.user_id, scope.identity.device_id, *project_id,
                              *request_id,           m.workspace_hash(),       m.local_revision(),
                              static_cast<std::int64_t>(m.expires_at_ms())};
  asio::co_spawn(executor,
                source_sync_task(scope.deps.documents, scope.queue, scope.token, scope.syncs, std::move(request)),
                asio::detached);
  co_return CoreResult<void>{};
}

// Applies a document event to the local document service when its ids are valid; a failure is
// logged as `failure`. The pages hear of the event either way.
template <class Change, class MakeChange>
asio::awaitable<void> apply_document_event(SessionScope& scope, const std::string& project_text,
                                           const std::string& document_text, std::string_view failure,
                                           MakeChange make_change,
                                           asio::awaitable<CoreResult<void>> (DocumentService::*apply)(const Change&)) {
  const auto project_id = Uuid::parse(project_text);
  const auto document_id = Uuid::parse(document_text);
  if (!project_id || !document_id || !scope.deps.documents) co_return;
  const Change change = make_change(*project_id, *document_id);
  auto applied = co_await ((*scope.deps.documents).*apply)(change);
  if (!applied) log_with_code(failure, applied.error());
}

asio::awaitable<CoreResult<void>> on_document_editor_changed(SessionScope& scope,
                                                            const pb::DocumentEditorChanged& m) {
  const auto make_change = [&](const Uuid& project_id, const Uuid& document_id) {
    return DocumentEditorChange{scope.identity.user_id, project_id,          document_id,
                                parse_optional_id(m.editor_device_id()), m.editor_revision(),
                                m.document_revision()};
  };
  co_await apply_document_event<DocumentEditorChange>(scope, m.project_id(), m.document_id(), "应用文档编辑权事件失败",
                                                      make_change, &DocumentService::apply_editor_changed);
  scope.publish(event::DocumentEditorChanged{m.project_id(), m.document_id(), text_or_none(m.editor_device_id()),
                                             m.editor_revision(), m.document_revision()});
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<void>> on_document_portal_state_changed(SessionScope& scope,
                                                                  const pb::DocumentPortalStateChanged& m) {
  const auto make_change = [&](const Uuid& project_id, const Uuid& document_id) {
    return DocumentPortalChange{scope.identity.user_id, project_id,   document_id,
                                m.portal_enabled(),     parse_optional_id(m.published_version_id()),
                                m.portal_revision(),    m.document_revision()};
  };
  co_await apply_document_event<DocumentPortalChange>(scope, m.project_id(), m.document_id(),
                                                      "应用文档 Portal 状态事件失败", make_change,
                                                      &DocumentService::apply_portal_state_changed);
  scope.publish(event::DocumentPortalStateChanged{m.project_id(), m.document_id(), m.portal_enabled(),
                                                  text_or_none(m.published_version_id()), m.portal_revision(),
                                                  m.document_revision()});
  co_return CoreResult<void>{};
}

// The service's current project tree, stored in the session's cache; the failure of the fetch or of
// the store.
asio::awaitable<CoreResult<project_tree::SharedIndexedTree>> fetch_and_store_tree(SessionScope& scope) {
  auto fetched = co_await scope.deps.tree_source->fetch_project_tree();
  if (!fetched) co_return std::move(fetched).error();
  co_return project_tree::store_fetched_tree(*scope.deps.project_tree, std::move(*fetched));
}

// A project's change is published only once the project tree is refreshed; a failed refresh
// publishes nothing and is returned.
asio::awaitable<CoreResult<void>> refresh_tree_then_publish(SessionScope& scope, ControlEvent change) {
  auto refreshed = co_await refresh_project_tree(scope);
  if (refreshed) scope.publish(std::move(change));
  co_return refreshed;
}

}  // namespace

asio::awaitable<CoreResult<void>> send(SessionScope& scope, pb::ClientControlMessage message) {
  auto sent = co_await scope.queue.send(std::move(message));
  if (!sent) co_return CoreError::protocol(std::string(kSendQueueClosed));
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<void>> send_config_apply_result(SessionScope& scope, std::uint64_t revision,
                                                          bool applied, std::string_view error_message) {
  pb::ClientControlMessage message;
  auto* result = message.mutable_config_apply_result();
  result->set_config_revision(revision);
  result->set_applied(applied);
  if (!applied) {
    result->set_error_code(std::string(kConfigApplyFailedCode));
    result->set_error_message(std::string(error_message));
  }
  co_return co_await send(scope, std::move(message));
}

asio::awaitable<CoreResult<void>> apply_config_revision(SessionScope& scope, std::uint64_t revision) {
  auto& cache = *scope.deps.project_tree;
  auto cached = project_tree::cached_tree(cache);
  if (!cached) co_return std::move(cached).error();
  if (*cached && (**cached)->config_revision() == revision) {
    auto sent = co_await send_config_apply_result(scope, revision, true, {});
    if (!sent) co_return sent;
    // The tree may have reached this revision by another way (a refresh after a write of the
    // client's own): the status learns of it once.
    if (scope.announced_revision != revision) scope.announce_applied(revision);
    co_return CoreResult<void>{};
  }

  std::optional<CoreError> failure;
  auto stored = co_await fetch_and_store_tree(scope);
  if (!stored) {
    failure = std::move(stored).error();
  } else if (const std::uint64_t held = (*stored)->config_revision(); held >= revision) {
    auto sent = co_await send_config_apply_result(scope, held, true, {});
    if (!sent) co_return sent;
    scope.announce_applied(held);
    co_return CoreResult<void>{};
  } else {
    failure = CoreError::protocol("项目树Revision落后于服务端要求：要求" + std::to_string(revision) + "，实际" +
                                  std::to_string(held));
  }

  // A failed apply is reported and the session goes on.
  const std::string message = failure->display();
  log::warn(kLogTarget, "配置Revision应用失败", {{"config_revision", std::to_string(revision)}, {"error", message}});
  auto sent = co_await send_config_apply_result(scope, revision, false, message);
  if (!sent) co_return sent;
  scope.publish(event::ConfigApplyFailed{revision, message});
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<void>> refresh_project_tree(SessionScope& scope) {
  auto stored = co_await fetch_and_store_tree(scope);
  if (stored) co_return CoreResult<void>{};
  // Without a current tree the workers must not serve from a stale one; a failed clear changes nothing.
  (void)project_tree::clear_cached_tree(*scope.deps.project_tree);
  co_return std::move(stored).error();
}

asio::awaitable<CoreResult<void>> handle_server_event(SessionScope& scope, pb::ServerControlMessage& message) {
  using Case = pb::ServerControlMessage::PayloadCase;
  switch (message.payload_case()) {
    case Case::kConfigChanged:
      co_return co_await apply_config_revision(scope, message.config_changed().config_revision());

    case Case::kProjectActivationChanged: {
      const auto& m = message.project_activation_changed();
      ControlEvent changed = event::ProjectActivationChanged{m.project_id(), m.device_id(), m.activation_generation(),
                                                             m.status()};
      co_return co_await refresh_tree_then_publish(scope, std::move(changed));
    }
    case Case::kProjectActivationReplaced: {
      const auto& m = message.project_activation_replaced();
      ControlEvent replaced = event::ProjectActivationReplaced{m.project_id(), m.previous_generation(),
                                                               m.activation_generation(), m.replacement_device_id(),
                                                               m.message()};
      co_return co_await refresh_tree_then_publish(scope, std::move(replaced));
    }
    case Case::kProjectStopped: {
      const auto& m = message.project_stopped();
      ControlEvent stopped = event::ProjectStopped{m.project_id(), m.activation_generation(), m.reason(), m.message()};
      co_return co_await refresh_tree_then_publish(scope, std::move(stopped));
    }

    case Case::kSessionRevoked: {
      const auto& m = message.session_revoked();
      scope.publish(event::SessionRevoked{m.reason(), m.message()});
      // The revocation ends the session whether or not the local session could be cleared.
      (void)co_await scope.deps.session->clear_session();
      co_return CoreError::session_ended(shown_text(m.message(), m.reason()));
    }
    case Case::kDeviceRevoked: {
      // Whichever device it names, the signed-in session on this device is gone.
      const auto& m = message.device_revoked();
      scope.publish(event::DeviceRevoked{m.device_id(), m.reason(), m.message()});
      (void)co_await scope.deps.session->clear_session();
      co_return CoreError::session_ended(shown_text(m.message(), m.reason()));
    }
    case Case::kConnectionReplaced: {
      const auto& m = message.connection_replaced();
      scope.publish(event::ConnectionReplaced{m.reason(), m.message()});
      co_return CoreError::control_terminated(shown_text(m.message(), m.reason()));
    }
    case Case::kServerShutdown: {
      // Not terminal: the control task reconnects after its usual back-off.
      const auto& m = message.server_shutdown();
      scope.publish(event::ServerShutdown{m.reason(), m.retry_after_seconds()});
      co_return CoreError::protocol("服务端正在关闭：" + m.reason());
    }

    case Case::kDocumentSyncRequested:
      co_return co_await on_document_sync_requested(scope, message.document_sync_requested());
    case Case::kDocumentEditorChanged:
      co_return co_await on_document_editor_changed(scope, message.document_editor_changed());
    case Case::kDocumentPortalStateChanged:
      co_return co_await on_document_portal_state_changed(scope, message.document_portal_state_changed());

    // The session loop handles these itself.
    case Case::kServerHello:
    case Case::kHeartbeatAck:
    case Case::PAYLOAD_NOT_SET:
      break;
  }
  co_return CoreResult<void>{};
}

asio::awaitable<CoreResult<pb::ClientControlMessage>> build_hello(const ControlDependencies& deps,
                                                                 const SessionIdentity& identity) {
  auto cached = project_tree::cached_tree(*deps.project_tree);
  if (!cached) co_return std::move(cached).error();

  pb::ClientControlMessage message;
  auto* hello = message.mutable_client_hello();
  hello->set_session_id(identity.session_id.to_string());
  hello->set_device_id(identity.device_id.to_string());
  hello->set_protocol_version(kProtocolVersion);
  hello->set_client_version(std::string(kClientVersion));
  hello->set_applied_config_revision(*cached ? (**cached)->config_revision() : 0);
  hello->set_installation_id(deps.installation_id.to_string());
  for (auto capability : {pb::AGENT_CAPABILITY_HTTP_TUNNEL, pb::AGENT_CAPABILITY_WEBSOCKET_TUNNEL,
                          pb::AGENT_CAPABILITY_CONFIG_REVISIONS, pb::AGENT_CAPABILITY_PROJECT_ACTIVATION,
                          pb::AGENT_CAPABILITY_REQUEST_CAPTURE}) {
    hello->add_capabilities(capability);
  }
  if (deps.documents) {
    hello->add_capabilities(pb::AGENT_CAPABILITY_API_DOCUMENT);
    const CoreResult<bool> holds_key = co_await deps.documents->holds_active_master_key(identity.user_id);
    if (!holds_key) {
      // Claimed only when known: the next connection asks the store again.
      log::warn(kLogTarget, "无法读取本机凭据存储，本次连接不声明文档主密钥能力", {{"error", holds_key.error().display()}});
    } else if (*holds_key) {
      hello->add_capabilities(pb::AGENT_CAPABILITY_DOCUMENT_MASTER_KEY);
    }
  }
  hello->add_capabilities(pb::AGENT_CAPABILITY_WEBSOCKET_INSPECTOR);
  hello->add_capabilities(pb::AGENT_CAPABILITY_DOCUMENT_PORTAL);
  co_return message;
}

}  // namespace vuru::core::control::detail
