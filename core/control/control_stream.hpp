#pragma once
// ControlStreamClient: the agent's one long-lived ControlStream to the tunnel service.
//
// run() is the control task: it opens a session, announces itself with a ClientHello, takes the
// ServerHello (within 15 s), brings the project-tree cache to the revision the hello demands, reports
// ready, keeps heartbeats at the server's interval and checks their acknowledgements against the
// server's time-out, applies the service's events, and after a failed session reconnects with the
// back-off 1, 2, 4, 8, 16, 30, 30, ... seconds (never reset while the task runs). Errors that mean
// the session or the connection is gone for good (is_terminal_error) end the task instead.
//
// Everything the session waits for (the access token, the hello, a project-tree fetch, a full send
// queue, the back-off) is cut short by the token: once it is cancelled, run() publishes `stopped`
// and returns success.
//
// The client publishes its progress as ControlEvent values on a broadcast channel (256 places) and
// the context of the ready session on a latest-value channel, which the tunnel worker pools follow.
//
// Executors: run() moves itself onto a strand of the executor it is awaited on, so the caller may
// use a multi-threaded io_context. The interfaces below are awaited on that strand.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/api/client_environment.hpp"
#include "core/common/uuid.hpp"
#include "core/control/control_event.hpp"
#include "core/control/reconnect.hpp"
#include "core/error/core_error.hpp"
#include "core/project_tree/cache.hpp"
#include "core/project_tree/records.hpp"
#include "core/sync/broadcast.hpp"
#include "core/sync/cancellation.hpp"
#include "core/sync/watch.hpp"

namespace vuru::core::control {

namespace asio = boost::asio;

// The ids of the signed-in session that the control stream and the work streams send.
struct SessionIdentity {
  Uuid session_id;
  Uuid user_id;
  Uuid device_id;  // this device, as registered with the session
};

// What the agent uses of the signed-in session (the auth area's AuthManager provides it).
class SessionAccess {
 public:
  virtual ~SessionAccess() = default;
  // The current access token, refreshed first when it is about to expire. With nobody signed in:
  // Authentication "当前没有有效登录Session"; refresh failures as they come.
  virtual asio::awaitable<CoreResult<std::string>> access_token() = 0;
  // The ids of the signed-in session, or none when nobody is signed in.
  virtual asio::awaitable<std::optional<SessionIdentity>> session_snapshot() = 0;
  // Drops the signed-in session and deletes its stored refresh credential.
  virtual asio::awaitable<CoreResult<void>> clear_session() = 0;
};

// Where the control stream fetches the project tree (the authorised GET api/v1/project-tree).
class ProjectTreeSource {
 public:
  virtual ~ProjectTreeSource() = default;
  virtual asio::awaitable<CoreResult<project_tree::ProjectTree>> fetch_project_tree() = 0;
};

// A change of a project's API-document editor lease, from the service.
struct DocumentEditorChange {
  Uuid user_id;
  Uuid project_id;
  Uuid document_id;
  std::optional<Uuid> editor_device_id;  // none: nobody holds the lease
  std::uint64_t editor_revision = 0;
  std::uint64_t document_revision = 0;
};

// A change of a project's document portal, from the service.
struct DocumentPortalChange {
  Uuid user_id;
  Uuid project_id;
  Uuid document_id;
  bool portal_enabled = false;
  std::optional<Uuid> published_version_id;  // none: no version is published
  std::uint64_t portal_revision = 0;
  std::uint64_t document_revision = 0;
};

// Another device asks this one to upload its document workspace.
struct DocumentSyncRequest {
  Uuid user_id;
  Uuid device_id;
  Uuid project_id;
  Uuid request_id;
  std::string workspace_hash;
  std::uint64_t local_revision = 0;
  std::int64_t expires_at_ms = 0;  // Unix milliseconds; 0: the service named no expiry
};

// What the agent uses of the API document service, when the application has one.
class DocumentService {
 public:
  virtual ~DocumentService() = default;
  // Drops every cached portal snapshot of the account's project (used by the lifecycle).
  virtual asio::awaitable<void> evict_project_cache(const Uuid& user_id, const Uuid& project_id) = 0;
  // Whether this device holds the active document master key of `user_id`; the error when the
  // credential store could not be read.
  virtual asio::awaitable<CoreResult<bool>> holds_active_master_key(const Uuid& user_id) = 0;
  virtual asio::awaitable<CoreResult<void>> apply_editor_changed(const DocumentEditorChange& change) = 0;
  virtual asio::awaitable<CoreResult<void>> apply_portal_state_changed(const DocumentPortalChange& change) = 0;
  // Uploads the local document of the request's project as a new version; its id, or the error
  // (whose code, for the areas that carry one, is reported to the service).
  virtual asio::awaitable<CoreResult<Uuid>> sync_to_requester(const DocumentSyncRequest& request) = 0;
};

// The value of the connection channel while a control session is ready.
struct ControlConnectionContext {
  std::string connection_id;
  std::string session_id;  // UUID text
  std::string device_id;   // UUID text
  std::uint64_t expected_config_revision = 0;

  friend bool operator==(const ControlConnectionContext&, const ControlConnectionContext&) = default;
};

using ConnectionWatch = sync::Watch<std::optional<ControlConnectionContext>>;
using ControlEvents = sync::Broadcast<ControlEvent>;

// What a control stream needs besides the channel.
struct ControlDependencies {
  std::shared_ptr<SessionAccess> session;
  std::shared_ptr<ProjectTreeSource> tree_source;
  Uuid installation_id;  // of the local device identity
  std::shared_ptr<project_tree::ProjectTreeCache> project_tree;
  std::shared_ptr<DocumentService> documents;  // null when the application has none
};

// The length of one second of the server's heartbeat interval and time-out. The running program
// counts real seconds; a test gives a shorter second, so that heartbeats and their time-out run
// in milliseconds.
class HeartbeatScale {
 public:
  HeartbeatScale() = default;
  explicit HeartbeatScale(std::chrono::nanoseconds second) : second_{second} {}

  // `seconds` of the server's, on the steady clock.
  std::chrono::steady_clock::duration of(std::uint32_t seconds) const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(second_ * static_cast<std::int64_t>(seconds));
  }

 private:
  std::chrono::nanoseconds second_ = std::chrono::seconds{1};
};

struct ControlOptions {
  static constexpr std::chrono::seconds kHelloTimeout{15};

  // How long a session waits for the ServerHello after making the call.
  std::chrono::nanoseconds hello_timeout = kHelloTimeout;
  // The waits between sessions; null: real seconds (SteadyBackoffTimer).
  std::shared_ptr<BackoffTimer> backoff_timer;
  // How long the server's heartbeat seconds last; real seconds by default.
  HeartbeatScale heartbeat_scale;
  // A trusted root next to the built-in ones, for a test service's certificate.
  std::optional<std::string> extra_root_pem_for_test;
};

class ControlStreamClient : public std::enable_shared_from_this<ControlStreamClient> {
 public:
  static constexpr std::size_t kEventCapacity = 256;
  static constexpr std::size_t kSendQueueCapacity = 64;

  // Builds the channel from the environment (its error is returned unchanged; nothing connects
  // yet) and empty event and connection channels.
  static CoreResult<std::shared_ptr<ControlStreamClient>> create(const api::ClientEnvironment& environment,
                                                                 ControlDependencies dependencies,
                                                                 ControlOptions options = {});
  // The same over a channel built elsewhere.
  static std::shared_ptr<ControlStreamClient> create(api::GrpcChannel channel, ControlDependencies dependencies,
                                                     ControlOptions options = {});

  ControlStreamClient(const ControlStreamClient&) = delete;
  ControlStreamClient& operator=(const ControlStreamClient&) = delete;
  ~ControlStreamClient();

  // The shared channel; the worker pools open their streams on it.
  const api::GrpcChannel& channel() const noexcept;
  const std::shared_ptr<project_tree::ProjectTreeCache>& project_tree() const noexcept;
  bool has_documents() const noexcept;

  // A receiver of every control event published from now on.
  ControlEvents::Receiver subscribe_events() const;
  // A receiver of the connection channel: the ready session's context, or none.
  ConnectionWatch::Receiver subscribe_connection() const;
  // Sends `event` to the current receivers; never waits, never fails (no receiver: dropped).
  void publish(ControlEvent event) const;

  // The control task. Success once the token is cancelled (or a session ended without error);
  // the terminal error otherwise. Published events end with `stopped` on success and with
  // `disconnected` on a terminal error.
  asio::awaitable<CoreResult<void>> run(sync::CancellationToken token);

  // One session, from the access token to its end: success when the token was cancelled, else the
  // error that ended it. Must be awaited on a strand (run() does that).
  asio::awaitable<CoreResult<void>> run_session(sync::CancellationToken token);

  // Internal to core/control (session.hpp).
  struct State;

 private:
  ControlStreamClient(api::GrpcChannel channel, ControlDependencies dependencies, ControlOptions options);
  asio::awaitable<CoreResult<void>> run_on_strand(sync::CancellationToken token);

  std::unique_ptr<State> state_;
};

// Ends the control task instead of a retry: a session rejection (auth::is_session_rejection),
// any other Authentication error (a retry cannot mend a missing session or a token that makes no
// usable metadata), ControlTerminated, or an Api error with HTTP status 426.
bool is_terminal_error(const CoreError& error) noexcept;

// The current UTC time in milliseconds since the Unix epoch (0 before the epoch).
std::uint64_t now_ms() noexcept;

}  // namespace vuru::core::control
