#pragma once
// AnswerBudget: the bytes of local answers that one proxy's connections hold at once. Forwarding
// takes a local answer whole (up to 16 MiB) before the browser gets a byte, and keeps it until the
// browser has taken the last one; a browser that does not read would keep it for the whole write
// deadline, and many such browsers would keep many answers. So every answer is counted from its
// first body byte until its connection is done with it, and past the budget answers are shed:
//
//   HeldAnswer held = budget->hold_answer(shutdown);   // one per request
//   request.meter = held.meter();                      // counts the answer while it arrives
//   held.note_progress(taken);                         // the browser has taken `taken` bytes
//   co_await (held.shed().cancelled() || write());     // a shed answer's connection closes
//
// Only an answer whose browser falls behind a pace may be shed while it is written: from a grace
// after its write began on, the browser must have taken at least the pace's rate on average. A
// browser that pauses within the grace (a save dialog) is never behind, and one that pauses
// longer catches up as soon as it reads on; a connection that only trickles stays behind.
// Among those behind, the answer holding the most bytes for the longest (bytes × time since its
// write began) goes first, so a long-held answer goes before a short pause. When none is behind,
// the budget is shared between the answers that hold it: the one holding the most bytes goes,
// being written or still arriving, so that a newcomer smaller than the others gets its share
// beside readers that keep the pace however many they are. On a tie an answer still arriving
// goes, the newest of them: connections opened again and again for answers as large go before
// the answers already being written. An answer of at most kSmallAnswerBytes is not shed for want of
// another, so that a page's small answers pass while the budget is full; at the proxy's 256
// connections they add at most 16 MiB to it. The proxy's budget is never below the 16 MiB one
// answer may have, so an answer alone is never shed.
//
// "Taken" is what the browser's side has acknowledged, not what the socket accepted: a socket's
// send buffer on loopback takes up to 4 MiB of a browser that reads nothing.
//
// Thread safety: every member may be called from any thread; Meter::hold from inside the HTTP
// client's callbacks too: it takes only the budget's lock, and a shed answer's token wakes its
// waiters by posting to them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/sync/cancellation.hpp"

namespace vuru::core::same_domain_routing {

inline constexpr std::size_t kSmallAnswerBytes = 64 * 1024;

// The least pace of a browser taking an answer, counted from the answer's write.
struct AnswerPace {
  std::chrono::milliseconds grace{std::chrono::seconds{10}};
  std::size_t min_bytes_per_second = 64 * 1024;
};

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Pace = AnswerPace;

  // Counts the bytes of one answer. Copies count for the same answer; once the answer is given
  // back, a copy counts nothing.
  class Meter {
   public:
    Meter() = default;
    // The answer holds `bytes` in all now (a count below an earlier one changes nothing). Past
    // the budget, answers are shed, this one perhaps.
    void hold(std::size_t bytes) const;

   private:
    friend class AnswerBudget;
    Meter(std::weak_ptr<AnswerBudget> budget, std::uint64_t id) : budget_{std::move(budget)}, id_{id} {}
    std::weak_ptr<AnswerBudget> budget_;
    std::uint64_t id_ = 0;
  };

  // One request's answer, from before it arrives until its connection is done with it.
  class HeldAnswer {
   public:
    HeldAnswer(HeldAnswer&& other) noexcept;
    HeldAnswer& operator=(HeldAnswer&&) = delete;
    HeldAnswer(const HeldAnswer&) = delete;
    ~HeldAnswer();  // gives the bytes back

    Meter meter() const { return Meter{owner_, id_}; }
    void hold(std::size_t bytes) const { meter().hold(bytes); }
    // The answer is being written, and the browser has taken `taken_bytes` of it in all (0: the
    // write begins).
    void note_progress(std::size_t taken_bytes) const;
    // Fires when the answer was shed, or when the parent token given to hold_answer() fires.
    const sync::CancellationToken& shed() const noexcept { return token_; }

   private:
    friend class AnswerBudget;
    HeldAnswer(std::shared_ptr<AnswerBudget> owner, std::uint64_t id, sync::CancellationToken token)
        : owner_{std::move(owner)}, id_{id}, token_{std::move(token)} {}
    std::shared_ptr<AnswerBudget> owner_;
    std::uint64_t id_ = 0;
    sync::CancellationToken token_;
  };

  // `now`: empty for the steady clock.
  static std::shared_ptr<AnswerBudget> create(std::size_t limit_bytes, Pace pace = {}, Now now = {});

  // A new answer holding nothing yet; its token is a child of `parent`.
  HeldAnswer hold_answer(const sync::CancellationToken& parent);

  // The bytes counted now, those of answers shed but not yet given back included.
  std::size_t held_bytes() const;
  std::size_t limit_bytes() const noexcept { return limit_bytes_; }

 private:
  struct Answer {
    sync::CancellationToken token;
    std::size_t bytes = 0;
    std::size_t taken_bytes = 0;
    std::optional<Clock::time_point> write_began;  // none: still arriving
    bool is_shed = false;
  };
  AnswerBudget(std::size_t limit_bytes, Pace pace, Now now)
      : limit_bytes_{limit_bytes}, pace_{pace}, now_{std::move(now)} {}
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  void hold(std::uint64_t id, std::size_t bytes);
  void note_progress(std::uint64_t id, std::size_t taken_bytes);
  void release(std::uint64_t id);
  // Whether the browser of a written answer is behind the pace at `now`.
  bool is_behind(const Answer& answer, Clock::time_point now) const;
  // With the lock held: the next answer to shed at `now`, or none.
  Answer* next_to_shed_locked(Clock::time_point now);

  const std::size_t limit_bytes_;
  const Pace pace_;
  const Now now_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_bytes_ = 0;
  std::size_t shed_bytes_ = 0;  // of answers shed and not yet given back
};

}  // namespace vuru::core::same_domain_routing
