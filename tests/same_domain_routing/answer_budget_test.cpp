// Which answers the budget sheds: the written one whose browser has gone longest without reading,
// then the newest still arriving; answers already shed do not shed more, and given-back answers
// leave nothing counted.

#include "core/same_domain_routing/answer_budget.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace vuru::core::same_domain_routing {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

struct Budgeted {
  sync::CancellationToken shutdown;
  std::shared_ptr<AnswerBudget> budget = AnswerBudget::create(16 * kMiB);
  std::deque<std::optional<AnswerBudget::HeldAnswer>> answers;  // references stay valid as it grows

  AnswerBudget::HeldAnswer& add() { return answers.emplace_back(budget->hold_answer(shutdown)).value(); }
  std::vector<bool> shed() const {
    std::vector<bool> out;
    for (const auto& answer : answers) out.push_back(answer && answer->shed().is_cancelled());
    return out;
  }
};

TEST(AnswerBudget, TheWrittenAnswerFurthestBehindGoesFirst) {
  Budgeted b;
  auto& first = b.add();
  auto& second = b.add();
  first.hold(6 * kMiB);
  first.note_progress();
  second.hold(6 * kMiB);
  second.note_progress();
  // The first browser reads on: the second is now furthest behind.
  first.note_progress();
  auto& arriving = b.add();
  arriving.hold(4 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false}));  // 16 MiB: within the budget
  arriving.hold(5 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, true, false}));
  // The shed answer is still counted until its connection gives it back, but sheds nothing more.
  EXPECT_EQ(b.budget->held_bytes(), 17 * kMiB);
  arriving.hold(10 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, true, false}));
  b.answers[1].reset();
  EXPECT_EQ(b.budget->held_bytes(), 16 * kMiB);
  // Over again: the remaining written answer goes before the one still arriving.
  arriving.hold(11 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{true, false, false}));
}

TEST(AnswerBudget, WithNothingWrittenTheNewestArrivingAnswerGoes) {
  Budgeted b;
  auto& older = b.add();
  auto& newer = b.add();
  older.hold(8 * kMiB);
  newer.hold(4 * kMiB);
  // The older one grows past the budget: the newer one goes, not the one that grew.
  older.hold(13 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, true}));
  b.answers[1].reset();
  // Alone, an answer up to the budget stays; a third that arrives past it is shed itself.
  auto& third = b.add();
  third.meter().hold(4 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, true}));
  // A count below an earlier one changes nothing.
  older.hold(1);
  EXPECT_EQ(b.budget->held_bytes(), 17 * kMiB);
}

TEST(AnswerBudget, GivenBackAnswersLeaveNothingAndMetersOutliveThem) {
  Budgeted b;
  AnswerBudget::Meter meter;
  {
    auto held = b.budget->hold_answer(b.shutdown);
    meter = held.meter();
    meter.hold(3 * kMiB);
    EXPECT_EQ(b.budget->held_bytes(), 3 * kMiB);
  }
  EXPECT_EQ(b.budget->held_bytes(), 0u);
  meter.hold(5 * kMiB);  // the answer is gone: nothing is counted
  EXPECT_EQ(b.budget->held_bytes(), 0u);
  // The parent token sheds every answer.
  auto& answer = b.add();
  b.shutdown.cancel();
  EXPECT_TRUE(answer.shed().is_cancelled());
}

}  // namespace
}  // namespace vuru::core::same_domain_routing
