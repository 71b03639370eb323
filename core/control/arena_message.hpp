#pragma once
// ArenaMessage<M>: a protobuf message on an arena of its own, moved as one piece.

#include <google/protobuf/arena.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace vuru::core::control {

// A message on an arena of its own, and handed over with it (a read, or a message to write): for
// a stream whose messages carry many texts, which the arena then holds without an allocation
// each, and frees at once when the message is dropped. Move-only; a moved-from one holds nothing.
template <class M>
class ArenaMessage {
 public:
  // A new empty message on a new arena.
  static ArenaMessage make() {
    ArenaMessage made;
    made.holder_ = std::make_unique<Holder>();
    made.message_ = google::protobuf::Arena::CreateMessage<M>(&made.holder_->arena);
    return made;
  }

  ArenaMessage() = default;
  ArenaMessage(ArenaMessage&& other) noexcept
      : holder_{std::move(other.holder_)}, message_{std::exchange(other.message_, nullptr)} {}
  ArenaMessage& operator=(ArenaMessage&& other) noexcept {
    holder_ = std::move(other.holder_);
    message_ = std::exchange(other.message_, nullptr);
    return *this;
  }

  M& operator*() const noexcept { return *message_; }
  M* operator->() const noexcept { return message_; }
  M* get() const noexcept { return message_; }  // null when it holds nothing

 private:
  // The arena starts in a block of its holder: a request and its texts fit in one allocation.
  struct Holder {
    static constexpr std::size_t kFirstBlockBytes = 4096;
    static google::protobuf::ArenaOptions options(char* block) {
      google::protobuf::ArenaOptions options;
      options.initial_block = block;
      options.initial_block_size = kFirstBlockBytes;
      return options;
    }
    Holder() : arena{options(first_block)} {}
    alignas(std::max_align_t) char first_block[kFirstBlockBytes];
    google::protobuf::Arena arena;  // after the block it starts in, and destroyed before it
  };

  std::unique_ptr<Holder> holder_;
  M* message_ = nullptr;
};

}  // namespace vuru::core::control
