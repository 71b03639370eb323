/*
 * Listens on a loopback port and serves proxy requests, one coroutine per connection. start()
 * binds, fills the shared State and spawns the accept loop, which spawns serve_proxy_connection
 * for a socket and its slot. That coroutine loops over keep-alive requests: an admitted CONNECT
 * moves the socket into a tunnel task, and any other request is answered through
 * handle_proxy_request. Connections work on their own copy of the service context, whose shutdown
 * token is how stop() and the destructor end the work.
 */
#include "core/same_domain_routing/proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "core/common/exception_text.hpp"
#include "core/log/log.hpp"
#include "core/net/connection_slots.hpp"
#include "core/net/loopback_listener.hpp"
#include "core/same_domain_routing/http_io.hpp"

namespace vuru::core::same_domain_routing {

using namespace detail;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Held by the proxy object and by the accept loop, so it stays alive until both have let go of it.
struct ControlledLocalProxy::State {
  explicit State(asio::any_io_executor executor) : acceptor{asio::make_strand(executor)} {}
  tcp::acceptor acceptor;
  ProxyServiceContext service;
  std::shared_ptr<net::ConnectionSlots> slots;
  // A completion signal, not a request: the accept loop cancels it on its way out, and stop()
  // hands it on to be waited for.
  sync::CancellationToken accept_loop_done;
  net::StopOnce stop_once;
};

namespace {

constexpr std::string_view kBindFailed = "无法绑定本机受控代理端口：";
constexpr std::chrono::seconds kStopGrace{3};
// The blank line ends the head. A 2xx answer to CONNECT has no body, so the next byte on the wire
// already belongs to the tunnel.
constexpr std::string_view kConnectAnswer = "HTTP/1.1 200 OK\r\n\r\n";

// The completion of a connection's or a tunnel's task: a failure that escaped it ends only that
// task, and is logged; nothing is thrown on.
void log_task_failure(const std::exception_ptr& failure) {
  if (!failure) return;
  log::event(log::Level::debug, kLogTarget, "本机受控代理连接任务异常结束",
             {{"error", exception_text(failure, "unknown")}});
}

asio::awaitable<void> serve_proxy_connection(beast::tcp_stream accepted, net::ConnectionSlots::Slot held,
                                             ProxyServiceContext context) {
  // Locals end in reverse order, parameters after them: the socket closes before the slot is
  // given back, so that a connection let in for this one finds its descriptor free.
  net::ConnectionSlots::Slot slot = std::move(held);
  beast::tcp_stream stream = std::move(accepted);
  // Lives across requests, so bytes read past the end of one request are still there for the next
  // turn.
  beast::flat_buffer buffer;
  // Errors must come back as values here: `||` waits for the first branch that succeeds, so a
  // write that threw would leave the race waiting for the shutdown token.
  constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
  const ConnectionLimits limits = context.limits;
  for (;;) {
    // Until a request has come in whole, the connection serves nothing: it may be evicted.
    slot.receive(after(limits.receive_grace));
    // Limits the bytes a head may occupy before it is parsed. It is set again on each turn because
    // the buffer is carried over.
    buffer.max_size(kUnparsedHeadInputLimit);
    const bool arrived = co_await await_first_bytes(stream, buffer, limits.idle_timeout, slot.evicted());
    if (!arrived) co_return;
    ReceivePace pace{slot, limits};
    // These bytes came in before the pace object existed, so they are credited by hand.
    pace.add(buffer.size());
    // A Beast parser handles a single message, hence a new one per request.
    RequestParser parser;
    configure_parser(parser);
    const auto read = co_await read_request_head(stream, buffer, parser, pace, limits, slot.evicted());
    // No value ends the connection silently, a set error code may earn a refusal, and a clear code
    // means the head was parsed.
    if (!read) co_return;
    if (const boost::system::error_code ec = *read; ec) {
      // The slot must be claimed before anything is written; false means the connection has
      // already been evicted.
      if (!slot.serve()) co_return;
      if (!is_clean_end(ec)) {
        log::event(log::Level::debug, kLogTarget, "本机受控代理 HTTP 连接结束", {{"error", error_text(ec)}});
      }
      if (const std::optional<ProxyResponse> refusal = head_refusal(ec)) {
        co_await refuse_head(stream, *refusal, context.shutdown);
      }
      co_return;
    }
    // A request without a body serves from here on; one with a body once the body is in.
    if (parser.is_done() && !slot.serve()) co_return;
    ProxyRequestHead head = request_head(parser.get());
    // Only the client's wish. The answers below also require a finished parser, since leftover
    // body bytes would be read as the next request's head.
    const bool keep_alive = parser.get().keep_alive();

    if (head.method == "CONNECT") {
      // Needed even after the check above, which skips a CONNECT that announces a body.
      if (!slot.serve()) co_return;
      ConnectDecision decision = admit_connect(head, *context.route_table);
      if (auto* admitted = std::get_if<RouteLookup>(&decision)) {
        auto wrote = co_await (context.shutdown.cancelled() ||
                               asio::async_write(stream, asio::buffer(kConnectAnswer.data(), kConnectAnswer.size()),
                                                 as_tuple));
        // Index 0 means shutdown won the race; otherwise the first tuple element is the write's
        // error.
        if (wrote.index() == 0 || std::get<0>(std::get<1>(wrote))) co_return;
        // Whatever the browser sent after the CONNECT head is the start of its TLS handshake.
        const auto executor = stream.get_executor();
        // The slot travels with the socket, so the tunnel still occupies it after this coroutine
        // ends. The executor is fetched beforehand because the stream is moved from in this call.
        asio::co_spawn(executor,
                       serve_connect_tunnel(std::move(stream), std::move(buffer), std::move(*admitted), std::move(slot),
                                            context),
                       log_task_failure);
        co_return;
      }
      auto response = beast_response(std::get<ProxyResponse>(decision), keep_alive && parser.is_done());
      auto wrote = co_await (context.shutdown.cancelled() || net::http_ops::async_write(stream, response, as_tuple));
      if (wrote.index() == 0 || std::get<0>(std::get<1>(wrote)) || !response.keep_alive()) co_return;
      continue;
    }

    // Given back after the answer below is gone.
    const AnswerBudget::HeldAnswer answer_held = context.answers->hold_answer(context.shutdown);
    // expects_continue(head) has to be evaluated here, before head is moved into the handler. The
    // reader works directly on this connection's stream, buffer and parser.
    BeastBodyReader<beast::tcp_stream> body{
        stream, buffer, parser, expects_continue(head), limits.body_timeout, pace, slot.evicted()};
    SocketCloseWatch browser{stream.socket()};
    ProxyResponse answer = co_await handle_proxy_request(std::move(head), &body, context, &answer_held, &browser);
    // Evicted while its body came in (or before the handler read it), or gone: the connection ends.
    if (!slot.serve() || browser.has_closed()) co_return;
    // A body left unread (a refusal, a race lost to a token) makes the connection unusable.
    auto response =
        beast_response(std::move(answer), keep_alive && parser.is_done() && !slot.evicted().is_cancelled());
    // Counts the body size, without the header fields, in the shared budget before the write
    // starts.
    answer_held.hold(response.body().size());
    const auto wrote =
        co_await write_answer(stream, response, limits.answer_timeout, &answer_held, answer_held.shed());
    if (!wrote || *wrote) co_return;
    if (!response.keep_alive()) {
      // Closing a TCP socket with unread input can send a reset that destroys the answer before
      // the client reads it, so the rest of the request is drained first.
      if (!parser.is_done()) {
        co_await drop_rest_of_request(stream, context.shutdown);
        co_return;
      }
      boost::system::error_code ignored;
      // Ends the sending side after the last answer byte. An error is ignored because the peer may
      // already be gone.
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<void> run_proxy_accept_loop(std::shared_ptr<ControlledLocalProxy::State> state) {
  net::ServeAccepted serve = [state](tcp::socket socket, net::ConnectionSlots::Slot slot) {
    boost::system::error_code ignored;
    // Turns off Nagle's algorithm so small writes leave at once. Failure costs only latency, so it
    // is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    const auto executor = socket.get_executor();
    // The context is copied, so a connection does not keep State alive. The executor is read first
    // because argument evaluation order is unspecified and the socket is moved here.
    asio::co_spawn(executor, serve_proxy_connection(beast::tcp_stream{std::move(socket)}, std::move(slot), state->service),
                   log_task_failure);
  };
  co_await net::accept_loopback_connections(state->acceptor, state->service.shutdown, *state->slots, std::move(serve));
  state->accept_loop_done.cancel();
}

}  // namespace

// Every failure returns before the accept loop is spawned, so a failed start leaves no task behind
// and dropping State closes the acceptor.
CoreResult<std::shared_ptr<ControlledLocalProxy>> ControlledLocalProxy::start(
    asio::any_io_executor executor, std::shared_ptr<LocalRouteTable> route_table,
    std::shared_ptr<capture::CaptureHooks> debugger, ControlledLocalProxyOptions options) {
  auto state = std::make_shared<State>(executor);
  boost::system::error_code ec = net::listen_on_loopback(state->acceptor, options.port_for_test);
  if (ec) return CoreError::capture(std::string(kBindFailed) + ec.message());
  // Read back from the socket because binding to port 0 lets the system choose the port.
  const tcp::endpoint local = state->acceptor.local_endpoint(ec);
  if (ec) return CoreError(IoError{std::error_code(ec.value(), std::system_category()), "无法读取本机受控代理地址"});
  auto clients = LocalForwardClients::create(std::move(options.extra_root_pem_for_test));
  if (!clients) return std::move(clients).error();
  // Gives the forwarding context a hooks object even when the caller passes none.
  if (!debugger) debugger = std::make_shared<capture::NullCaptureHooks>();
  state->service.route_table = std::move(route_table);
  state->service.forward = LocalForwardContext{std::move(debugger), std::move(*clients)};
  state->service.limits = options.limits;
  // The budget is never below one body of the largest allowed size, even when the configured limit
  // is smaller.
  state->service.answers =
      AnswerBudget::create(std::max(options.limits.max_held_answer_bytes, kMaxResponseBodyBytes),
                           AnswerBudget::Pace{options.limits.answer_grace, options.limits.min_answer_rate});
  state->slots = net::ConnectionSlots::create(options.limits.max_connections, options.limits.receive_grace);
  // The service context must be complete by now, because the loop copies it for each connection.
  asio::co_spawn(state->acceptor.get_executor(), run_proxy_accept_loop(state), asio::detached);
  return std::shared_ptr<ControlledLocalProxy>(new ControlledLocalProxy(state, local.port()));
}

asio::awaitable<void> ControlledLocalProxy::stop() {
  if (!state_->stop_once.take()) co_return;
  // Points at the acceptor but shares ownership of State, so State outlives the wait even if the
  // proxy object is destroyed meanwhile.
  std::shared_ptr<tcp::acceptor> acceptor{state_, &state_->acceptor};
  const std::chrono::steady_clock::duration grace = kStopGrace;
  co_await net::stop_accept_loop(std::move(acceptor), state_->service.shutdown, state_->accept_loop_done, grace);
}

std::size_t ControlledLocalProxy::held_answer_bytes_for_test() const { return state_->service.answers->held_bytes(); }
std::size_t ControlledLocalProxy::waiting_answers_for_test() const { return state_->service.answers->waiting_answers(); }

// A destructor cannot await, so this only signals; the accept loop finishes later on its own
// reference to State.
ControlledLocalProxy::~ControlledLocalProxy() { state_->service.shutdown.cancel(); }

}  // namespace vuru::core::same_domain_routing
