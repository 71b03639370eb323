#pragma once
// HttpWorkOnlyService: a gRPC service that hosts AgentTunnelService's HttpWorkStream alone, on the
// completion-queue API. A server built with it answers every other method Unimplemented; with no
// synchronous or callback method it runs no threads of gRPC's own beside the queues' pollers.

#include <grpcpp/completion_queue.h>
#include <grpcpp/impl/codegen/rpc_method.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>

#include <string>

#include "agent_tunnel.grpc.pb.h"

namespace vuru::test {

class HttpWorkOnlyService final : public grpc::Service {
 public:
  HttpWorkOnlyService() {
    AddMethod(new grpc::internal::RpcServiceMethod(name_.c_str(), grpc::internal::RpcMethod::BIDI_STREAMING, nullptr));
    MarkMethodAsync(0);
  }

  void RequestHttpWorkStream(
      grpc::ServerContext* context,
      grpc::ServerAsyncReaderWriter<::vexlin::vuru::v1::ServerHttpMessage, ::vexlin::vuru::v1::ClientHttpMessage>* stream,
      grpc::CompletionQueue* new_call_cq, grpc::ServerCompletionQueue* notification_cq, void* tag) {
    RequestAsyncBidiStreaming(0, context, stream, new_call_cq, notification_cq, tag);
  }

 private:
  // The method's full name, as the generated service has it; the method keeps a pointer to it.
  const std::string name_ =
      std::string("/") + ::vexlin::vuru::v1::AgentTunnelService::service_full_name() + "/HttpWorkStream";
};

}  // namespace vuru::test
