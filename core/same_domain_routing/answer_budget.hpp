#pragma once
// AnswerBudget: the bytes of local answers that one proxy's connections hold at once. Forwarding
// takes a local answer whole (up to 16 MiB) before the browser gets a byte, and keeps it until the
// browser has taken the last one; a browser that does not read would keep it for the whole write
// deadline, and many such browsers would keep many answers. So every answer is counted from its
// first body byte until its connection is done with it, and past the budget answers are shed:
//
//   HeldAnswer held = budget->hold_answer(shutdown);   // one per request
//   request.meter = held.meter();                      // counts the answer while it arrives
//   held.note_progress();                              // the browser took some of it
//   co_await (held.shed().cancelled() || write());     // a shed answer's connection closes
//
// The answer shed first is the one being written whose browser has gone longest without taking
// a byte; when none is being written, the newest answer still arriving. The proxy's budget is
// never below the 16 MiB one answer may have, so an answer alone is never shed.
//
// Thread safety: every member may be called from any thread; Meter::hold from inside the HTTP
// client's callbacks too: it takes only the budget's lock, and a shed answer's token wakes its
// waiters by posting to them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/sync/cancellation.hpp"

namespace vuru::core::same_domain_routing {

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
 public:
  using Clock = std::chrono::steady_clock;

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
    // The answer is being written, and the browser took some of it just now (or the write begins).
    void note_progress() const;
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

  static std::shared_ptr<AnswerBudget> create(std::size_t limit_bytes);

  // A new answer holding nothing yet; its token is a child of `parent`.
  HeldAnswer hold_answer(const sync::CancellationToken& parent);

  // The bytes counted now, those of answers shed but not yet given back included.
  std::size_t held_bytes() const;
  std::size_t limit_bytes() const noexcept { return limit_bytes_; }

 private:
  struct Answer {
    sync::CancellationToken token;
    std::size_t bytes = 0;
    bool is_written = false;
    bool is_shed = false;
    Clock::time_point last_progress;
  };
  explicit AnswerBudget(std::size_t limit_bytes) : limit_bytes_{limit_bytes} {}
  void hold(std::uint64_t id, std::size_t bytes);
  void note_progress(std::uint64_t id);
  void release(std::uint64_t id);
  // With the lock held: the next answer to shed, or none.
  Answer* next_to_shed_locked();

  const std::size_t limit_bytes_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_bytes_ = 0;
  std::size_t shed_bytes_ = 0;  // of answers shed and not yet given back
};

}  // namespace vuru::core::same_domain_routing
