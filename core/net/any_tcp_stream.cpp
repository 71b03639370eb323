/*
 * Runs reads, writes, shutdown and teardown on a plain or a TLS stream through one virtual
 * interface, picked by the constructor used. A read first asks the hold, which may park it until
 * resume_reads() or close(); a write may be dropped or have its bytes replaced before it reaches
 * the transport. When a filter is set, the caller's handler is wrapped so that the filter sees the
 * transferred bytes first. The parked read, the hold and the filter have no lock, so calls must
 * not overlap.
 */
#include "core/net/any_tcp_stream.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <type_traits>

namespace vuru::core::net {

namespace beast = boost::beast;

// Virtual functions cannot be templates, so buffers and handlers arrive here in their one concrete
// type.
class AnyTcpStream::Transport {
 public:
  virtual ~Transport() = default;
  virtual executor_type get_executor() noexcept = 0;
  virtual boost::asio::ip::tcp::socket& socket() noexcept = 0;
  virtual void read_some(MutableBufferList buffers, IoHandler handler) = 0;
  virtual void write_some(ConstBufferList buffers, IoHandler handler) = 0;
  virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
  virtual void shutdown(DoneHandler handler) = 0;
  virtual void close() = 0;
};

namespace {

template <class Stream>
class TransportOf final : public AnyTcpStream::Transport {
 public:
  explicit TransportOf(Stream stream) : stream_{std::move(stream)} {}

  AnyTcpStream::executor_type get_executor() noexcept override { return stream_.get_executor(); }
  // The lowest layer is the tcp_stream in both cases: the stream itself when plain, the one
  // beneath the encryption for TLS.
  boost::asio::ip::tcp::socket& socket() noexcept override { return beast::get_lowest_layer(stream_).socket(); }

  void read_some(MutableBufferList buffers, AnyTcpStream::IoHandler handler) override {
    stream_.async_read_some(std::move(buffers), std::move(handler));
  }
  void write_some(ConstBufferList buffers, AnyTcpStream::IoHandler handler) override {
    stream_.async_write_some(std::move(buffers), std::move(handler));
  }
  void teardown(beast::role_type role, AnyTcpStream::DoneHandler handler) override {
    using beast::websocket::async_teardown;
    // The unqualified call lets argument-dependent lookup find the overload that belongs to the
    // stream type, next to Beast's general ones.
    async_teardown(role, stream_, std::move(handler));
  }
  void shutdown(AnyTcpStream::DoneHandler handler) override {
    if constexpr (std::is_same_v<Stream, TlsTcpStream>) {
      stream_.async_shutdown(std::move(handler));
    } else {
      // A plain shutdown finishes at once and closes just the sending side, so data from the peer
      // can still be read. Its error goes to the handler.
      boost::system::error_code ec;
      stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      // Posted, because an Asio handler must not run inside the call that started the operation.
      boost::asio::post(boost::asio::append(std::move(handler), ec));
    }
  }
  void close() override { beast::close_socket(beast::get_lowest_layer(stream_)); }

 private:
  Stream stream_;
};

}  // namespace

namespace {

// A transport's completion that shows the filter what passed first. It answers for the wrapped
// handler's executor and cancellation slot, but not its allocator: that one allocates through the
// wrapped handler's own type-erased state, which this object owns. Asio (1.81) frees an erased
// handler's memory with the allocator it names after destroying it, so a handler abandoned
// unfinished (its io_context destroyed first) would free through state it had just destroyed.
template <class Buffers, bool kIsRead>
class Filtered {
 public:
  using executor_type = AnyTcpStream::IoHandler::executor_type;
  using cancellation_slot_type = AnyTcpStream::IoHandler::cancellation_slot_type;

  Filtered(AnyTcpStream::IoHandler handler, std::shared_ptr<AnyTcpStream::ByteFilter> filter, Buffers buffers,
           std::shared_ptr<std::vector<unsigned char>> replacement = {})
      : handler_{std::move(handler)}, filter_{std::move(filter)}, buffers_{std::move(buffers)},
        replacement_{std::move(replacement)} {}

  executor_type get_executor() const noexcept { return handler_.get_executor(); }
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler_.get_cancellation_slot(); }

  // Bytes can arrive together with an error, so the test is on the count and not on ec. After a
  // partial write of 4 out of 10 bytes, sent() gets the whole list and the count 4.
  void operator()(boost::system::error_code ec, std::size_t bytes) {
    if (bytes > 0) {
      if constexpr (kIsRead) {
        filter_->received(buffers_, bytes);
      } else {
        filter_->sent(buffers_, bytes);
      }
    }
    // Runs last, since the reader may use the buffers at once and must find what the filter
    // rewrote. The handler is moved from, so this object can be called one time.
    std::move(handler_)(ec, bytes);
  }

 private:
  AnyTcpStream::IoHandler handler_;
  // Shared, so a filter removed or replaced in mid-operation lives until that operation completes.
  std::shared_ptr<AnyTcpStream::ByteFilter> filter_;
  Buffers buffers_;
  std::shared_ptr<std::vector<unsigned char>> replacement_;  // what buffers_ points into, if any
};

}  // namespace

// The one parked read. The list describes memory that belongs to the reader, which must keep it
// valid until the handler runs.
struct AnyTcpStream::HeldRead {
  MutableBufferList buffers;
  IoHandler handler;
};

AnyTcpStream::AnyTcpStream(beast::tcp_stream stream)
    : transport_{std::make_unique<TransportOf<beast::tcp_stream>>(std::move(stream))} {}
AnyTcpStream::AnyTcpStream(TlsTcpStream stream)
    : transport_{std::make_unique<TransportOf<TlsTcpStream>>(std::move(stream))} {}
// Defined here because the unique_ptr members need Transport and HeldRead complete. The wrapped
// stream is on the heap and keeps its address through a move; the moved-from object has no
// transport and can just be assigned to or destroyed.
AnyTcpStream::AnyTcpStream(AnyTcpStream&&) noexcept = default;
AnyTcpStream& AnyTcpStream::operator=(AnyTcpStream&&) noexcept = default;
AnyTcpStream::~AnyTcpStream() = default;

AnyTcpStream::executor_type AnyTcpStream::get_executor() const noexcept { return transport_->get_executor(); }
boost::asio::ip::tcp::socket& AnyTcpStream::socket() noexcept { return transport_->socket(); }

void AnyTcpStream::start_read_some(MutableBufferList buffers, IoHandler handler) {
  if (read_hold_ && read_hold_()) {
    // No socket operation is started, so nothing completes this read until resume_reads() or
    // close() takes it up.
    held_read_ = std::make_unique<HeldRead>(HeldRead{std::move(buffers), std::move(handler)});
    return;
  }
  read_from_transport(std::move(buffers), std::move(handler));
}

void AnyTcpStream::read_from_transport(MutableBufferList buffers, IoHandler handler) {
  if (!filter_) {
    transport_->read_some(std::move(buffers), std::move(handler));
    return;
  }
  // Taken now because the handler is moved away below, and the order in which arguments are
  // evaluated is not fixed.
  const auto executor = handler.get_executor();
  // Two lists over the same memory: one for the transport to fill, one for the filter to look at
  // afterwards.
  MutableBufferList into = buffers;
  transport_->read_some(std::move(into),
                        IoHandler{Filtered<MutableBufferList, true>{std::move(handler), filter_, std::move(buffers)},
                                  executor});
}

// A new hold does not wake a parked read; resume_reads() must follow. An empty function lifts the
// hold.
void AnyTcpStream::hold_reads_while(std::function<bool()> hold) { read_hold_ = std::move(hold); }

void AnyTcpStream::resume_reads() {
  if (!held_read_ || (read_hold_ && read_hold_())) return;
  // Taken out first, so the slot is free if a following read has to be parked. The hold has just
  // answered, so the read goes straight to the transport.
  auto held = std::move(held_read_);
  read_from_transport(std::move(held->buffers), std::move(held->handler));
}
void AnyTcpStream::start_write_some(ConstBufferList buffers, IoHandler handler) {
  if (discards_writes_) {
    std::size_t size = 0;
    // The full size is reported so that the caller sees nothing left to send: buffers of 2 and 14
    // bytes complete with 16.
    for (const auto& buffer : buffers) size += buffer.size();
    boost::asio::post(boost::asio::append(std::move(handler), boost::system::error_code{}, size));
    return;
  }
  if (!filter_) {
    transport_->write_some(std::move(buffers), std::move(handler));
    return;
  }
  const auto executor = handler.get_executor();
  std::shared_ptr<std::vector<unsigned char>> replacement;
  if (auto bytes = filter_->sending(buffers)) {
    // A const_buffer owns nothing, so the replacement must live until the write completes;
    // Filtered holds it for that time. Moving the shared_ptr leaves the bytes where they are. The
    // length must match the original, as the transport's byte count is passed to the caller
    // unchanged.
    replacement = std::make_shared<std::vector<unsigned char>>(std::move(*bytes));
    buffers = ConstBufferList{boost::asio::const_buffer(replacement->data(), replacement->size())};
  }
  ConstBufferList out = buffers;
  transport_->write_some(
      std::move(out),
      IoHandler{Filtered<ConstBufferList, false>{std::move(handler), filter_, std::move(buffers), std::move(replacement)},
                executor});
}
void AnyTcpStream::start_teardown(beast::role_type role, DoneHandler handler) {
  transport_->teardown(role, std::move(handler));
}
void AnyTcpStream::start_shutdown(DoneHandler handler) { transport_->shutdown(std::move(handler)); }
void AnyTcpStream::close() {
  if (held_read_) {
    // Closing the socket would not end a parked read, which has no operation on it. Moving it out
    // first means a second close() cannot complete it again, and posting keeps its handler from
    // running inside close().
    auto held = std::move(held_read_);
    boost::asio::post(boost::asio::append(std::move(held->handler), boost::asio::error::operation_aborted, std::size_t{0}));
  }
  transport_->close();
}

}  // namespace vuru::core::net
