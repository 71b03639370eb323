#pragma once
// A TCP stream, plain or TLS, behind one type: the next layer of the WebSocket streams.
//
// Beast's composed operations are templates on the stream and on the completion handler, and every
// WebSocket operation nests the TLS stream's own composed operations inside it. Over this type a
// WebSocket operation is compiled once for both transports, and the transports' operations once,
// in any_tcp_stream.cpp, with a type-erased handler. The handler keeps its executor, allocator and
// cancellation slot through the erasure, so operations behave as on the wrapped stream.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vuru::core::net {

using TlsTcpStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The buffers of one read or write, in order, copied out of any buffer sequence.
template <class Buffer>
class BufferList {
 public:
  template <class Buffers>
  explicit BufferList(const Buffers& buffers) {
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) push(Buffer(*it));
  }

  const Buffer* begin() const noexcept { return count_ <= kInline ? inline_.data() : more_.data(); }
  const Buffer* end() const noexcept { return begin() + count_; }

 private:
  static constexpr std::size_t kInline = 8;

  void push(Buffer buffer) {
    if (count_ < kInline) {
      inline_[count_] = buffer;
    } else {
      if (count_ == kInline) more_.assign(inline_.begin(), inline_.end());
      more_.push_back(buffer);
    }
    ++count_;
  }

  std::array<Buffer, kInline> inline_{};
  std::vector<Buffer> more_;
  std::size_t count_ = 0;
};

using MutableBufferList = BufferList<boost::asio::mutable_buffer>;
using ConstBufferList = BufferList<boost::asio::const_buffer>;

// A completion handler behind one type. It keeps the wrapped handler's executor as an
// any_io_executor (Asio's type-erased completion executor cannot be asked for a non-blocking
// post), with its allocator and cancellation slot.
template <class Signature>
class ErasedHandler {
 public:
  using executor_type = boost::asio::any_io_executor;
  using cancellation_slot_type = boost::asio::cancellation_slot;
  using allocator_type = boost::asio::any_completion_handler_allocator<void, Signature>;

  template <class Handler>
  ErasedHandler(Handler handler, const executor_type& io_executor)
      : executor_{boost::asio::get_associated_executor(handler, io_executor)}, handler_{std::move(handler)} {}

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler_.get_cancellation_slot(); }
  allocator_type get_allocator() const noexcept { return handler_.get_allocator(); }

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler_)(std::forward<Args>(args)...);
  }

 private:
  executor_type executor_;
  boost::asio::any_completion_handler<Signature> handler_;
};

class AnyTcpStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using IoHandler = ErasedHandler<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = ErasedHandler<void(boost::system::error_code)>;

  explicit AnyTcpStream(boost::beast::tcp_stream stream);
  explicit AnyTcpStream(TlsTcpStream stream);  // TLS handshake already done
  AnyTcpStream(AnyTcpStream&&) noexcept;
  AnyTcpStream& operator=(AnyTcpStream&&) noexcept;
  ~AnyTcpStream();

  executor_type get_executor() const noexcept;
  // The TCP socket under any TLS (shutdown, options).
  boost::asio::ip::tcp::socket& socket() noexcept;
  // Closes the socket at once, without a TLS close_notify.
  void close();
  // While set, every write completes at once as if it was sent, and nothing reaches the peer. A
  // server that writes its own upgrade answer runs the library's handshake this way, so that the
  // library's answer goes nowhere.
  void set_discard_writes(bool discard) noexcept { discards_writes_ = discard; }
  // Backpressure for a reader that cannot keep up: while `hold` answers true, a read waits before
  // anything is read from the socket, until resume_reads() finds `hold` false. close() ends a
  // waiting read with operation_aborted. `hold` and resume_reads() run on the stream's strand.
  void hold_reads_while(std::function<bool()> hold);
  void resume_reads();

  // Sees the bytes that pass the stream, for a layer above that must mend what the library over
  // this stream would refuse or send. A filter keeps the length of what passes. Its calls run on
  // the stream's strand; writes set_discard_writes drops never reach it.
  class ByteFilter {
   public:
    virtual ~ByteFilter() = default;
    // The `bytes` a read delivered into `buffers`, before the reader sees them; they may be
    // rewritten in place.
    virtual void received(const MutableBufferList& buffers, std::size_t bytes) = 0;
    // A write is about to start: the bytes to send instead, of the same length, or none.
    virtual std::optional<std::vector<unsigned char>> sending(const ConstBufferList& buffers) = 0;
    // The first `bytes` of `buffers` (what was sent, replacement included) went out.
    virtual void sent(const ConstBufferList& buffers, std::size_t bytes) = 0;
  };
  // One filter at a time; null removes it.
  void filter_bytes(std::shared_ptr<ByteFilter> filter) { filter_ = std::move(filter); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, AnyTcpStream* self, MutableBufferList list) {
          self->start_read_some(std::move(list), IoHandler{std::move(handler), self->get_executor()});
        },
        token, this, MutableBufferList{buffers});
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, AnyTcpStream* self, ConstBufferList list) {
          self->start_write_some(std::move(list), IoHandler{std::move(handler), self->get_executor()});
        },
        token, this, ConstBufferList{buffers});
  }

  // Ends the sending side: the TLS close_notify (waiting for the peer's), or a TCP shutdown.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, AnyTcpStream* self) { self->start_shutdown(DoneHandler{std::move(handler), self->get_executor()}); },
        token, this);
  }

  // The WebSocket teardown of the wrapped stream (TLS close_notify first, then the TCP side).
  template <class Token>
  friend auto async_teardown(boost::beast::role_type role, AnyTcpStream& stream, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [](auto handler, AnyTcpStream* self, boost::beast::role_type r) {
          self->start_teardown(r, DoneHandler{std::move(handler), self->get_executor()});
        },
        token, &stream, role);
  }

  // Closes the socket (the WebSocket stream's own time-outs end a connection this way).
  friend void beast_close_socket(AnyTcpStream& stream) { stream.close(); }

  class Transport;

 private:
  void start_read_some(MutableBufferList buffers, IoHandler handler);
  void start_write_some(ConstBufferList buffers, IoHandler handler);
  void start_teardown(boost::beast::role_type role, DoneHandler handler);
  void start_shutdown(DoneHandler handler);
  void read_from_transport(MutableBufferList buffers, IoHandler handler);

  struct HeldRead;

  std::unique_ptr<Transport> transport_;
  bool discards_writes_ = false;
  std::function<bool()> read_hold_;
  std::unique_ptr<HeldRead> held_read_;
  std::shared_ptr<ByteFilter> filter_;
};

// The one WebSocket stream type of the client, server and relay sides.
using WebSocketStream = boost::beast::websocket::stream<AnyTcpStream>;

}  // namespace vuru::core::net
