/*
 * Keeps one byte count over many answers and decides which may grow, which wait and which are cut.
 * Handles reach their answer by id under a single mutex; a change adjusts the counts, then
 * settle_locked sheds slow answers and grants waiters. Tokens to cancel and resumes to call are
 * gathered in an Outcome, which finish works through after the lock is left. An id already
 * released is ignored.
 */
#include "core/same_domain_routing/answer_budget.hpp"

#include <tuple>

namespace vuru::core::same_domain_routing {
// The clock read once per change, and only when a decision needs it.
class AnswerBudget::Instant {
 public:
  explicit Instant(const AnswerBudget& budget) : budget_{budget} {}
  Clock::time_point operator()() {
    if (!at_) at_ = budget_.now();
    return *at_;
  }

 private:
  const AnswerBudget& budget_;
  std::optional<Clock::time_point> at_;
};

void AnswerBudget::Meter::hold(std::size_t bytes) const {
  if (const auto budget = budget_.lock()) budget->hold(id_, bytes, nullptr);
}

bool AnswerBudget::Meter::hold_or_wait(std::size_t bytes, const std::function<void()>& resume) const {
  const auto budget = budget_.lock();
  // With the budget gone, the reader is told to go on, since no resume would ever come.
  return !budget || budget->hold(id_, bytes, &resume);
}

// The moved-from owner is null, so the old handle's destructor does not release the id the new
// handle still holds.
AnswerBudget::HeldAnswer::HeldAnswer(HeldAnswer&& other) noexcept
    : owner_{std::move(other.owner_)}, id_{other.id_}, token_{other.token_} {}

AnswerBudget::HeldAnswer::~HeldAnswer() {
  if (owner_) owner_->release(id_);
}

void AnswerBudget::HeldAnswer::note_progress(std::size_t taken_bytes) const {
  if (owner_) owner_->note_progress(id_, taken_bytes);
}

bool AnswerBudget::HeldAnswer::is_waiting() const { return owner_ && owner_->is_waiting(id_); }

void AnswerBudget::HeldAnswer::recheck() const {
  if (owner_) owner_->recheck();
}

std::shared_ptr<AnswerBudget> AnswerBudget::create(std::size_t limit_bytes, Pace pace, Now now) {
  return std::shared_ptr<AnswerBudget>(new AnswerBudget(limit_bytes, pace, std::move(now)));
}

AnswerBudget::HeldAnswer AnswerBudget::hold_answer(const sync::CancellationToken& parent) {
  sync::CancellationToken token = parent.child_token();
  std::lock_guard lock{mutex_};
  const std::uint64_t id = next_id_++;
  answers_.emplace(id, Answer{.token = token});
  return HeldAnswer{shared_from_this(), id, std::move(token)};
}

std::size_t AnswerBudget::held_bytes() const {
  std::lock_guard lock{mutex_};
  return held_bytes_;
}

// Needs write_began to be set. With the default pace, 15 s after the write began is 5 s past the
// grace, so 5 × 65,536 = 327,680 bytes are due: 300,000 taken is behind, 327,680 is not.
bool AnswerBudget::is_behind(const Answer& answer, Clock::time_point now) const {
  const auto paced = now - *answer.write_began - pace_.grace;
  if (paced <= Clock::duration::zero()) return false;
  const double due_bytes =
      std::chrono::duration<double>(paced).count() * static_cast<double>(pace_.min_bytes_per_second);
  return static_cast<double>(answer.taken_bytes) < due_bytes;
}

void AnswerBudget::recount_locked(Answer& answer, std::size_t bytes, std::size_t taken_bytes) {
  const std::size_t before = answer.counted();
  answer.bytes = bytes;
  answer.taken_bytes = taken_bytes;
  const std::size_t after = answer.counted();
  held_bytes_ = held_bytes_ + after - before;
  if (answer.is_shed) shed_bytes_ = shed_bytes_ + after - before;
}

// The bytes stay in held_bytes_ until release, but adding them to shed_bytes_ takes them out of
// counted_locked at once. With 20 MiB held and 6 MiB of it shed, decisions go on with 14 MiB.
void AnswerBudget::shed_locked(Answer& answer, Outcome& outcome) {
  answer.is_shed = true;
  shed_bytes_ += answer.counted();
  outcome.shed.push_back(answer.token);
  if (answer.wait) {
    // Not resumed: its forwarding ends with the token.
    answer.wait.reset();
    --waiting_;
  }
}

AnswerBudget::Answer* AnswerBudget::next_behind_locked(Clock::time_point now) {
  Answer* heaviest = nullptr;
  double heaviest_byte_seconds = 0;
  for (auto& [id, answer] : answers_) {
    if (answer.is_shed || !answer.write_began || answer.counted() == 0 || !is_behind(answer, now)) continue;
    const double held_seconds = std::chrono::duration<double>(now - *answer.write_began).count();
    // 8 MiB held for 20 s weighs more than 12 MiB held for 12 s (160 against 144 MiB-seconds), so
    // the smaller answer goes first.
    const double byte_seconds = static_cast<double>(answer.counted()) * held_seconds;
    // On a tie the older answer goes: it came first in the map.
    if (!heaviest || byte_seconds > heaviest_byte_seconds) {
      heaviest = &answer;
      heaviest_byte_seconds = byte_seconds;
    }
  }
  return heaviest;
}

AnswerBudget::Answer* AnswerBudget::next_waiter_locked() {
  Answer* next = nullptr;
  const auto turn = [](const Answer& answer) {
    // Compared left to right: a waiter holding nothing and asking for 5 MiB comes before one
    // holding 1 MiB and asking for 2 MiB more.
    return std::tuple{answer.counted(), answer.wait->bytes - answer.bytes, answer.wait->order};
  };
  for (auto& [id, answer] : answers_) {
    if (answer.is_shed || !answer.wait) continue;
    if (!next || turn(answer) < turn(*next)) next = &answer;
  }
  return next;
}

// The loop goes round again only after shedding an answer or granting a waiter, so it ends. Being
// over the limit with nobody behind is tolerated.
void AnswerBudget::settle_locked(Instant& now, Outcome& outcome, const Answer* caller) {
  for (;;) {
    while (counted_locked() > limit_bytes_) {
      Answer* behind = next_behind_locked(now());
      if (!behind) break;
      shed_locked(*behind, outcome);
    }
    if (waiting_ == 0) return;
    Answer* next = next_waiter_locked();
    if (!next) return;
    // Only the growth is added, as the present bytes are counted already: with a 16 MiB limit and
    // 13 MiB counted, a waiter going from 1 to 4 MiB just fits.
    if (counted_locked() + (next->wait->bytes - next->bytes) <= limit_bytes_) {
      recount_locked(*next, next->wait->bytes, next->taken_bytes);
      // The caller learns of its grant from hold's return value, so its resume is dropped with the
      // wait.
      if (next != caller) outcome.resumes.push_back(std::move(next->wait->resume));
      next->wait.reset();
      --waiting_;
      continue;
    }
    if (Answer* behind = next_behind_locked(now())) {
      shed_locked(*behind, outcome);
      continue;
    }
    // Room comes as answers being written are taken and answers arriving come whole; were the
    // budget held only by waiters, none would come.
    Answer* largest_waiter = nullptr;
    for (auto& [id, answer] : answers_) {
      if (answer.is_shed || answer.counted() == 0) continue;
      // This answer can still free room later, so no waiter is cut.
      if (!answer.wait) return;
      if (!largest_waiter || answer.counted() > largest_waiter->counted()) largest_waiter = &answer;
    }
    if (!largest_waiter) return;
    shed_locked(*largest_waiter, outcome);
  }
}

void AnswerBudget::finish(Outcome& outcome) {
  // Outside the lock: a token's waiters resume by posting, never here; a resume posts too.
  for (const auto& token : outcome.shed) token.cancel();
  for (const auto& resume : outcome.resumes) {
    if (resume) resume();
  }
}

bool AnswerBudget::hold(std::uint64_t id, std::size_t bytes, const std::function<void()>* resume) {
  Outcome outcome;
  bool is_taken = true;
  {
    std::lock_guard lock{mutex_};
    const auto found = answers_.find(id);
    if (found == answers_.end()) return true;
    Answer& answer = found->second;
    // The count is a running total, so a repeated one needs no room. A resumed reader passes here
    // too, because settle_locked has already raised its count.
    if (bytes <= answer.bytes) return true;
    Instant now{*this};
    if (answer.is_shed) {
      // On its way out: a waiting reader pauses until its forwarding ends.
      if (resume) return false;
      recount_locked(answer, bytes, answer.taken_bytes);
    } else if (!resume || bytes <= kSmallAnswerBytes) {
      recount_locked(answer, bytes, answer.taken_bytes);
      settle_locked(now, outcome);
    } else {
      const bool fits = counted_locked() + (bytes - answer.bytes) <= limit_bytes_;
      // While others wait, even an answer that fits joins the queue, so that settle_locked decides
      // the turn; it may still be granted within this call.
      if (!answer.wait && waiting_ == 0 && fits) {
        recount_locked(answer, bytes, answer.taken_bytes);
      } else if (!answer.wait && waiting_ >= kMaxWaitingAnswers && !fits) {
        shed_locked(answer, outcome);
        is_taken = false;
      } else {
        if (!answer.wait) {
          answer.wait = Wait{.order = next_wait_++};
          ++waiting_;
        }
        // Asking again keeps the place in the queue and the largest total asked for.
        answer.wait->bytes = std::max(answer.wait->bytes, bytes);
        answer.wait->resume = *resume;
        settle_locked(now, outcome, &answer);
        // The wait is cleared both by a grant and by shedding, so the shed flag must be checked as
        // well.
        is_taken = !answer.wait && !answer.is_shed;
      }
    }
  }
  finish(outcome);
  return is_taken;
}

void AnswerBudget::note_progress(std::uint64_t id, std::size_t taken_bytes) {
  Outcome outcome;
  {
    std::lock_guard lock{mutex_};
    const auto found = answers_.find(id);
    if (found == answers_.end()) return;
    Answer& answer = found->second;
    Instant now{*this};
    // The pace counts from the write's start only: the time the answer took to arrive is the
    // target's, not the browser's.
    if (!answer.write_began) answer.write_began = now();
    if (taken_bytes <= answer.taken_bytes) return;
    recount_locked(answer, answer.bytes, taken_bytes);
    settle_locked(now, outcome);
  }
  finish(outcome);
}

void AnswerBudget::release(std::uint64_t id) {
  Outcome outcome;
  {
    std::lock_guard lock{mutex_};
    const auto found = answers_.find(id);
    if (found == answers_.end()) return;
    Answer& answer = found->second;
    // A shed answer is counted in both totals and must leave both, before erase ends the life of
    // the reference.
    held_bytes_ -= answer.counted();
    if (answer.is_shed) shed_bytes_ -= answer.counted();
    if (answer.wait) --waiting_;
    answers_.erase(found);
    Instant now{*this};
    settle_locked(now, outcome);
  }
  finish(outcome);
}

std::size_t AnswerBudget::waiting_answers() const {
  const std::lock_guard lock{mutex_};
  return waiting_;
}

bool AnswerBudget::is_waiting(std::uint64_t id) const {
  std::lock_guard lock{mutex_};
  const auto found = answers_.find(id);
  return found != answers_.end() && found->second.wait.has_value();
}

// Time alone can put a browser behind without any count changing, so waiters need this call to
// have that noticed.
void AnswerBudget::recheck() {
  Outcome outcome;
  {
    std::lock_guard lock{mutex_};
    if (waiting_ == 0) return;
    Instant now{*this};
    settle_locked(now, outcome);
  }
  finish(outcome);
}

}  // namespace vuru::core::same_domain_routing
