#include "core/same_domain_routing/answer_budget.hpp"

#include <algorithm>
#include <vector>

namespace vuru::core::same_domain_routing {

void AnswerBudget::Meter::hold(std::size_t bytes) const {
  if (const auto budget = budget_.lock()) budget->hold(id_, bytes);
}

AnswerBudget::HeldAnswer::HeldAnswer(HeldAnswer&& other) noexcept
    : owner_{std::move(other.owner_)}, id_{other.id_}, token_{other.token_} {}

AnswerBudget::HeldAnswer::~HeldAnswer() {
  if (owner_) owner_->release(id_);
}

void AnswerBudget::HeldAnswer::note_progress(std::size_t taken_bytes) const {
  if (owner_) owner_->note_progress(id_, taken_bytes);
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

bool AnswerBudget::is_behind(const Answer& answer, Clock::time_point now) const {
  const auto paced = now - *answer.write_began - pace_.grace;
  if (paced <= Clock::duration::zero()) return false;
  const double due_bytes =
      std::chrono::duration<double>(paced).count() * static_cast<double>(pace_.min_bytes_per_second);
  return static_cast<double>(answer.taken_bytes) < due_bytes;
}

AnswerBudget::Answer* AnswerBudget::next_to_shed_locked(Clock::time_point now) {
  Answer* heaviest = nullptr;
  double heaviest_byte_seconds = 0;
  Answer* largest = nullptr;
  std::size_t large_bytes = 0;
  for (auto& [id, answer] : answers_) {
    if (answer.is_shed || answer.bytes == 0) continue;
    if (answer.bytes > kSmallAnswerBytes) {
      large_bytes += answer.bytes;
      // On a tie an answer still arriving goes before one being written, and the newer of two
      // alike (the map runs in order of creation).
      if (!largest || answer.bytes > largest->bytes ||
          (answer.bytes == largest->bytes && (!answer.write_began || largest->write_began))) {
        largest = &answer;
      }
    }
    if (!answer.write_began || !is_behind(answer, now)) continue;
    const double held_seconds = std::chrono::duration<double>(now - *answer.write_began).count();
    const double byte_seconds = static_cast<double>(answer.bytes) * held_seconds;
    // On a tie the older answer goes: it came first in the map.
    if (!heaviest || byte_seconds > heaviest_byte_seconds) {
      heaviest = &answer;
      heaviest_byte_seconds = byte_seconds;
    }
  }
  if (heaviest) return heaviest;
  // Small answers pass over the budget: they shed none that keeps the pace.
  return large_bytes > limit_bytes_ ? largest : nullptr;
}

void AnswerBudget::hold(std::uint64_t id, std::size_t bytes) {
  std::vector<sync::CancellationToken> shed;
  const Clock::time_point at = now();
  {
    std::lock_guard lock{mutex_};
    const auto found = answers_.find(id);
    if (found == answers_.end() || bytes <= found->second.bytes) return;
    Answer& answer = found->second;
    held_bytes_ += bytes - answer.bytes;
    if (answer.is_shed) shed_bytes_ += bytes - answer.bytes;
    answer.bytes = bytes;
    // Bytes of answers already shed are on their way out: they do not shed more.
    while (held_bytes_ - shed_bytes_ > limit_bytes_) {
      Answer* victim = next_to_shed_locked(at);
      if (!victim) break;
      victim->is_shed = true;
      shed_bytes_ += victim->bytes;
      shed.push_back(victim->token);
    }
  }
  // Outside the lock: a token's waiters resume by posting, never here.
  for (const auto& token : shed) token.cancel();
}

void AnswerBudget::note_progress(std::uint64_t id, std::size_t taken_bytes) {
  std::lock_guard lock{mutex_};
  const auto found = answers_.find(id);
  if (found == answers_.end()) return;
  Answer& answer = found->second;
  // The pace counts from the write's start only: the time the answer took to arrive is the
  // target's, not the browser's. The clock is read once per answer.
  if (!answer.write_began) answer.write_began = now();
  answer.taken_bytes = std::max(answer.taken_bytes, taken_bytes);
}

void AnswerBudget::release(std::uint64_t id) {
  std::lock_guard lock{mutex_};
  const auto found = answers_.find(id);
  if (found == answers_.end()) return;
  held_bytes_ -= found->second.bytes;
  if (found->second.is_shed) shed_bytes_ -= found->second.bytes;
  answers_.erase(found);
}

}  // namespace vuru::core::same_domain_routing
