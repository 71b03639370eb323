#pragma once
// The contexts the command families work on. Each family that needs no more than a few services
// declares its own small struct of them beside its commands (capture_context.hpp, ...; the
// toolbox's is core's own ToolboxContext); the composition builds them all once over the services
// and the state that setup made (composition/command_contexts.hpp) and the shell holds them
// beside the state (AppHandle::command_contexts). The command table hands each such command its
// family's context, so the command sees those services and nothing else of the program.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/toolbox/toolbox.hpp"
#include "desktop/commands/account_context.hpp"
#include "desktop/commands/agent_context.hpp"
#include "desktop/commands/capture_context.hpp"
#include "desktop/commands/client_release_context.hpp"
#include "desktop/commands/control_plane_context.hpp"
#include "desktop/commands/device_context.hpp"
#include "desktop/commands/diagnostics_context.hpp"
#include "desktop/commands/document_context.hpp"
#include "desktop/commands/document_key_context.hpp"
#include "desktop/commands/internal_devtools_context.hpp"
#include "desktop/commands/legal_context.hpp"
#include "desktop/commands/local_routing_context.hpp"
#include "desktop/commands/network_context.hpp"
#include "desktop/commands/notification_context.hpp"
#include "desktop/commands/profile_context.hpp"
#include "desktop/commands/realtime_context.hpp"
#include "desktop/commands/shell_context.hpp"
#include "desktop/commands/update_context.hpp"
#include "desktop/commands/usage_context.hpp"
#include "desktop/commands/webhook_context.hpp"
#include "desktop/commands/websocket_inspector_context.hpp"
#include "desktop/ipc/invocation.hpp"

namespace vuru::desktop::commands {

struct CommandContexts {
  CaptureContext capture;
  ClientReleaseContext client_release;
  UsageContext usage;
  RealtimeContext realtime;
  DiagnosticsContext diagnostics;
  WebSocketInspectorContext websocket_inspector;
  DocumentContext document;  // the document and content-workspace commands
  core::toolbox::ToolboxContext toolbox;  // the toolbox's own context
  AccountContext account;
  ProfileContext profile;
  LegalContext legal;
  NotificationContext notification;
  DocumentKeyContext document_key;
  DeviceContext device;
  UpdateContext update;
  ShellContext shell;
  AgentContext agent;
  NetworkContext network;
  WebhookContext webhook;
  InternalDevtoolsContext internal_devtools;
  LocalRoutingContext local_routing;
  ControlPlaneContext control_plane;
};

// The body of a command that works on its family's context; it owns the invocation and replies
// exactly once. The context stays valid until the body returns.
template <class Context>
using ContextCommand = boost::asio::awaitable<void> (*)(const Context& context, ipc::Invocation invocation);

}  // namespace vuru::desktop::commands
