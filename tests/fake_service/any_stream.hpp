#pragma once
// AnyStream: a byte stream that is either a plain TCP stream or a TLS stream, behind one type.
// The fake's HTTP code (and the WebSocket code that may join it) is written against AnyStream,
// so Beast's heavy templates are instantiated once instead of once per transport.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vuru::test::detail {

using IoCompletion = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // One transport: reads and writes the given buffers (partly, as read_some and write_some may).
  class Transport {
   public:
    virtual ~Transport() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer buffer, IoCompletion completion) = 0;
    virtual void write_some(std::vector<boost::asio::const_buffer> buffers, IoCompletion completion) = 0;
  };

  explicit AnyStream(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

  executor_type get_executor() { return transport_->get_executor(); }

  // Reads into the first non-empty buffer only, which read_some allows.
  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      first = boost::asio::mutable_buffer(*it);
      if (first.size() > 0) break;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [transport = transport_.get()](auto handler, boost::asio::mutable_buffer buffer) {
          transport->read_some(buffer, IoCompletion(std::move(handler)));
        },
        token, first);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    std::vector<boost::asio::const_buffer> list;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      list.emplace_back(*it);
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [transport = transport_.get()](auto handler, std::vector<boost::asio::const_buffer> buffers_copy) {
          transport->write_some(std::move(buffers_copy), IoCompletion(std::move(handler)));
        },
        token, std::move(list));
  }

 private:
  std::unique_ptr<Transport> transport_;
};

// The transport over any Asio stream (beast::tcp_stream, beast::ssl_stream<...>).
template <class Stream>
class StreamTransport final : public AnyStream::Transport {
 public:
  explicit StreamTransport(Stream stream) : stream_(std::move(stream)) {}
  AnyStream::executor_type get_executor() override { return stream_.get_executor(); }
  void read_some(boost::asio::mutable_buffer buffer, IoCompletion completion) override {
    stream_.async_read_some(buffer, std::move(completion));
  }
  void write_some(std::vector<boost::asio::const_buffer> buffers, IoCompletion completion) override {
    // The op copies the sequence it is given, so the vector may die with this call.
    stream_.async_write_some(buffers, std::move(completion));
  }

 private:
  Stream stream_;
};

}  // namespace vuru::test::detail
