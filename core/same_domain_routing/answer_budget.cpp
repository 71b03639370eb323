#include "core/same_domain_routing/answer_budget.hpp"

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

void AnswerBudget::HeldAnswer::note_progress() const {
  if (owner_) owner_->note_progress(id_);
}

std::shared_ptr<AnswerBudget> AnswerBudget::create(std::size_t limit_bytes) {
  return std::shared_ptr<AnswerBudget>(new AnswerBudget(limit_bytes));
}

AnswerBudget::HeldAnswer AnswerBudget::hold_answer(const sync::CancellationToken& parent) {
  sync::CancellationToken token = parent.child_token();
  std::lock_guard lock{mutex_};
  const std::uint64_t id = next_id_++;
  answers_.emplace(id, Answer{token, 0, false, false, Clock::now()});
  return HeldAnswer{shared_from_this(), id, std::move(token)};
}

std::size_t AnswerBudget::held_bytes() const {
  std::lock_guard lock{mutex_};
  return held_bytes_;
}

AnswerBudget::Answer* AnswerBudget::next_to_shed_locked() {
  Answer* stalled = nullptr;
  Answer* newest_arriving = nullptr;
  for (auto& [id, answer] : answers_) {
    if (answer.is_shed || answer.bytes == 0) continue;
    if (answer.is_written) {
      if (!stalled || answer.last_progress < stalled->last_progress) stalled = &answer;
    } else {
      newest_arriving = &answer;  // the map runs in order of creation
    }
  }
  return stalled ? stalled : newest_arriving;
}

void AnswerBudget::hold(std::uint64_t id, std::size_t bytes) {
  std::vector<sync::CancellationToken> shed;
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
      Answer* victim = next_to_shed_locked();
      if (!victim) break;
      victim->is_shed = true;
      shed_bytes_ += victim->bytes;
      shed.push_back(victim->token);
    }
  }
  // Outside the lock: a token's waiters resume by posting, never here.
  for (const auto& token : shed) token.cancel();
}

void AnswerBudget::note_progress(std::uint64_t id) {
  std::lock_guard lock{mutex_};
  const auto found = answers_.find(id);
  if (found == answers_.end()) return;
  found->second.is_written = true;
  found->second.last_progress = Clock::now();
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
