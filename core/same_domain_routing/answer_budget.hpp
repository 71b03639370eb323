#pragma once
// AnswerBudget: the bytes of local answers that one proxy's connections hold at once. Forwarding
// takes a local answer whole (up to 16 MiB) before the browser gets a byte, and keeps it until the
// browser has taken it; a browser that does not read would keep it for the whole write deadline,
// and many such browsers would keep many answers. So every answer is counted from its first body
// byte, less what its browser has taken (the write gives those bytes back as it goes), until its
// connection is done with it:
//
//   HeldAnswer held = budget->hold_answer(shutdown);   // one per request
//   request.meter = held.meter();                      // counts the answer while it arrives
//   held.note_progress(taken);                         // the browser has taken `taken` bytes
//   co_await (held.shed().cancelled() || write());     // a shed answer's connection closes
//
// An answer still arriving that finds no room waits for it (Meter::hold_or_wait: its reading from
// the target pauses) instead of taking it from another. Room comes as browsers take what they are
// written and as answers are given back; it goes to the waiters in turn, the one holding the
// fewest bytes first (a newcomer before an answer grown already), then the one asking for the
// fewest, then the one waiting longest; a waiter that does not fit holds up those after it, so
// that a large answer is not starved by smaller ones. The forwarding's own time-out bounds a
// wait, and a browser that closes its connection ends it (the forwarding watches its socket:
// ForwardRequest::browser), giving the place back at once. At most kMaxWaitingAnswers wait: one more is shed as it arrives, so that a flood of
// requests nobody reads leaves the proxy's connections to other browsers.
//
// Answers are shed (cut) only for browsers that fall behind a pace, so that memory stays bounded
// by browsers that read: from a grace after its write began on, the browser must have taken at
// least the pace's rate on average. A browser that pauses within the grace (a save dialog) is
// never behind, and one that pauses longer catches up as soon as it reads on; a connection that
// only trickles stays behind. When the budget is over, or a waiter does not fit, the answer behind
// holding the most bytes for the longest (bytes × time since its write began) goes first, so a
// long-held answer goes before a short pause. Were the budget held only by answers that wait, so
// that no room could come, the waiter holding the most goes. An answer of at most
// kSmallAnswerBytes never waits, so that a page's small answers pass while the budget is full; at
// the proxy's 256 connections they add at most 16 MiB to it. The proxy's budget is never below the
// 16 MiB one answer may have, so an answer alone always fits.
//
// "Taken" is what the browser's side has acknowledged, not what the socket accepted: a socket's
// send buffer on loopback takes up to 4 MiB of a browser that reads nothing.
//
// Whether a browser fell behind is looked at when answers grow, wait, are taken or given back,
// and at recheck(), which a waiting forwarding calls now and then.
//
// Thread safety: every member may be called from any thread; Meter's from inside the HTTP client's
// callbacks too: they take only the budget's lock, a shed answer's token wakes its waiters by
// posting to them, and a waiter's resume is called outside the lock.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/sync/cancellation.hpp"

namespace vuru::core::same_domain_routing {

inline constexpr std::size_t kSmallAnswerBytes = 64 * 1024;
// Answers that may wait for room at once; one more is shed as it arrives, so that waiters never
// take all of the proxy's connections.
inline constexpr std::size_t kMaxWaitingAnswers = 64;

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
    // The answer holds `bytes` in all now (a count below an earlier one changes nothing), room
    // or not; past the budget, answers behind the pace are shed.
    void hold(std::size_t bytes) const;
    // The same when there is room for `bytes` (true). Otherwise they are not taken (false): the
    // answer waits, and `resume` is called once they have been taken for it (outside the
    // budget's lock, from whichever thread made room). A later call replaces the resume.
    bool hold_or_wait(std::size_t bytes, const std::function<void()>& resume) const;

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
    // Whether it waits for room now.
    bool is_waiting() const;
    // Looks again whether a browser fell behind, to make room for the waiters.
    void recheck() const;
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
  // The answers that wait for room now.
  std::size_t waiting_answers() const;

 private:
  struct Wait {
    std::size_t bytes = 0;  // asked for in all
    std::uint64_t order = 0;
    std::function<void()> resume;
  };
  struct Answer {
    sync::CancellationToken token;
    std::size_t bytes = 0;
    std::size_t taken_bytes = 0;
    std::optional<Clock::time_point> write_began;  // none: still arriving
    bool is_shed = false;
    std::optional<Wait> wait;
    // What it holds now: its bytes less those its browser took.
    std::size_t counted() const { return bytes - std::min(bytes, taken_bytes); }
  };
  class Instant;
  // What a change to the answers calls once the lock is left.
  struct Outcome {
    std::vector<sync::CancellationToken> shed;
    std::vector<std::function<void()>> resumes;
  };
  AnswerBudget(std::size_t limit_bytes, Pace pace, Now now)
      : limit_bytes_{limit_bytes}, pace_{pace}, now_{std::move(now)} {}
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  bool hold(std::uint64_t id, std::size_t bytes, const std::function<void()>* resume);
  void note_progress(std::uint64_t id, std::size_t taken_bytes);
  void release(std::uint64_t id);
  bool is_waiting(std::uint64_t id) const;
  void recheck();
  static void finish(Outcome& outcome);

  // With the lock held. Changes the answer's counts, keeping the totals.
  void recount_locked(Answer& answer, std::size_t bytes, std::size_t taken_bytes);
  void shed_locked(Answer& answer, Outcome& outcome);
  // Whether the browser of a written answer is behind the pace at `now`.
  bool is_behind(const Answer& answer, Clock::time_point now) const;
  // The answer behind the pace to shed next at `now`, or none.
  Answer* next_behind_locked(Clock::time_point now);
  // The waiter whose turn it is, or none.
  Answer* next_waiter_locked();
  // Sheds answers behind the pace while the budget is over, and gives room to the waiters in
  // turn, shedding for them those behind; the resume of `caller` is not collected.
  void settle_locked(Instant& now, Outcome& outcome, const Answer* caller = nullptr);
  std::size_t counted_locked() const { return held_bytes_ - shed_bytes_; }

  const std::size_t limit_bytes_;
  const Pace pace_;
  const Now now_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_wait_ = 1;
  std::map<std::uint64_t, Answer> answers_;
  std::size_t held_bytes_ = 0;   // counted of every answer
  std::size_t shed_bytes_ = 0;   // of those, counted of answers shed and not yet given back
  std::size_t waiting_ = 0;      // answers that wait
};

}  // namespace vuru::core::same_domain_routing
