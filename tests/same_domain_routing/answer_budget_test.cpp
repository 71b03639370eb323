// Which answers the budget sheds: of the written answers whose browser is behind the pace, the one
// holding the most bytes for the longest, else the one holding the most bytes (the newest of those
// as large); answers already shed do not shed more, and given-back answers leave nothing counted.

#include "core/same_domain_routing/answer_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vuru::core::same_domain_routing {
namespace {

using namespace std::chrono_literals;
using Clock = AnswerBudget::Clock;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// 5 s of grace, then 64 KiB a second.
constexpr AnswerBudget::Pace kPace{.grace = 5s, .min_bytes_per_second = 64 * kKiB};

struct Budgeted {
  explicit Budgeted(std::size_t limit_bytes = 16 * kMiB)
      : budget{AnswerBudget::create(limit_bytes, kPace, [this] { return now; })} {}

  Clock::time_point now{1h};
  sync::CancellationToken shutdown;
  std::shared_ptr<AnswerBudget> budget;
  std::deque<std::optional<AnswerBudget::HeldAnswer>> answers;  // references stay valid as it grows

  AnswerBudget::HeldAnswer& add() { return answers.emplace_back(budget->hold_answer(shutdown)).value(); }
  std::vector<bool> shed() const {
    std::vector<bool> out;
    for (const auto& answer : answers) out.push_back(answer && answer->shed().is_cancelled());
    return out;
  }
};

// One connection's answer as the budget sees it when a new answer arrives past the budget: its
// bytes, how long ago its write began (none: still arriving) and how much the browser took.
struct Holder {
  std::size_t bytes;
  std::optional<Clock::duration> writing_for;
  std::size_t taken_bytes = 0;
};

// The first write puts the head and a piece into the socket's buffers.
constexpr std::size_t kFirstWrite = 16 * kKiB;

Holder paused_browser(Clock::duration paused_for, std::size_t bytes = 4 * kMiB) {
  return {bytes, paused_for, kFirstWrite};
}
Holder resumed_browser(Clock::duration writing_for, std::size_t taken_bytes) {
  return {4 * kMiB, writing_for, taken_bytes};
}
std::size_t whole_seconds(Clock::duration span) {
  return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

Holder never_reader(Clock::duration age, std::size_t bytes = 4 * kMiB) { return {bytes, age, kFirstWrite}; }
// Takes 1 KiB every 100 ms, so that it always took some just now.
Holder trickler(Clock::duration age, std::size_t bytes = 4 * kMiB) {
  return {bytes, age, kFirstWrite + 10 * kKiB * whole_seconds(age)};
}
// A page reading a stream at 128 KiB a second, twice the pace.
Holder steady_page(Clock::duration age) {
  return {12 * kMiB, age, 128 * kKiB * whole_seconds(age)};
}

struct ShedCase {
  std::string name;
  std::vector<Holder> holders;
  std::vector<bool> shed;  // per holder, then the answer that arrives past the budget
  std::size_t arriving_bytes = 4 * kMiB;
};

TEST(AnswerBudget, ShedsWhatIsHeldLongestBehindThePaceNotAShortPause) {
  const std::vector<ShedCase> cases{
      {"a trickler goes before a browser in a save dialog",
       {paused_browser(3s), trickler(30s)},
       {false, true, false}},
      {"a reader that never read goes before a browser in a save dialog",
       {paused_browser(3s), never_reader(8s)},
       {false, true, false}},
      {"a browser that resumed after a long pause has caught up: a younger trickler goes",
       {resumed_browser(12s, 2 * kMiB), trickler(8s)},
       {false, true, false}},
      {"both behind: the trickler has held its answer longer than the browser paused",
       {paused_browser(12s), trickler(40s)},
       {false, true, false}},
      {"more bytes for a shorter time weigh more than a small answer held long",
       {never_reader(20s, 1 * kMiB), trickler(10s)},
       {false, true, false}},
      {"a page that keeps the pace is never shed, however long it reads",
       {steady_page(60s), never_reader(6s)},
       {false, true, false}},
      {"nobody behind yet, a young trickler among them: the newcomer goes, not a paused browser",
       {paused_browser(3s), paused_browser(4s), trickler(2s)},
       {false, false, false, true}},
      {"nobody behind yet: a page's small answer passes over the budget",
       {paused_browser(3s), never_reader(2s)},
       {false, false, false},
       kSmallAnswerBytes},
      {"nobody behind: a newcomer smaller than the pages gets its share, the newest page goes",
       {steady_page(60s), steady_page(30s), steady_page(12s)},
       {false, false, true, false}},
      {"nobody behind: a newcomer as large as the pages goes before them",
       {steady_page(60s), steady_page(30s)},
       {false, false, true},
       12 * kMiB},
      {"nobody behind: a large answer still arriving goes before a smaller one being written",
       {paused_browser(3s), {12 * kMiB, std::nullopt}},
       {false, true, false}},
      {"somebody behind: a small answer sheds it",
       {paused_browser(3s), never_reader(8s)},
       {false, true, false},
       1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t held_bytes = 0;
    for (const auto& holder : c.holders) held_bytes += holder.bytes;
    Budgeted b{held_bytes};
    const Clock::time_point decided_at = b.now;
    for (const auto& holder : c.holders) {
      auto& answer = b.add();
      b.now = decided_at - holder.writing_for.value_or(Clock::duration::zero());
      answer.hold(holder.bytes);
      if (holder.writing_for) {
        answer.note_progress(0);
        answer.note_progress(holder.taken_bytes);
      }
    }
    b.now = decided_at;
    b.add().hold(c.arriving_bytes);
    EXPECT_EQ(b.shed(), c.shed);
  }
}

// Readers that keep the pace fill the budget and ask again as soon as they are cut; a browser's
// smaller download beside them is written, paused within the grace and read on, and keeps it.
TEST(AnswerBudget, ReadersThatKeepThePaceLeaveASmallerDownloadItsShare) {
  constexpr std::size_t kReaderBytes = 16 * kMiB;
  Budgeted b{64 * kMiB};
  struct Reader {
    std::size_t index = 0;  // into b.answers
    Clock::time_point began;
  };
  std::vector<Reader> readers;
  const auto is_cut = [&](std::size_t index) { return b.answers[index]->shed().is_cancelled(); };
  // Each reader cut asks again at once; an answer kept is written.
  const auto ask = [&](Reader& reader) {
    if (!readers.empty() && reader.index < b.answers.size()) b.answers[reader.index].reset();
    auto& answer = b.add();
    answer.hold(kReaderBytes);
    if (!answer.shed().is_cancelled()) answer.note_progress(0);
    reader = {b.answers.size() - 1, b.now};
  };
  const auto ask_again = [&] {
    for (int round = 0; round < 3; ++round) {
      for (auto& reader : readers) {
        if (is_cut(reader.index)) ask(reader);
      }
    }
  };
  // At 128 KiB a second, twice the pace.
  const auto read_on = [&](Clock::duration span) {
    b.now += span;
    for (const auto& reader : readers) {
      if (!is_cut(reader.index)) b.answers[reader.index]->note_progress(128 * kKiB * whole_seconds(b.now - reader.began));
    }
  };
  readers.resize(5);
  for (auto& reader : readers) {
    reader.index = b.answers.size();
    ask(reader);
  }
  read_on(20s);
  ask_again();
  // Four fill the budget; the fifth goes each time it asks, not one of them.
  EXPECT_EQ(std::count_if(readers.begin(), readers.end(), [&](const Reader& r) { return is_cut(r.index); }), 1);

  auto& download = b.add();
  download.hold(8 * kMiB);
  ASSERT_FALSE(download.shed().is_cancelled());
  download.note_progress(0);
  download.note_progress(kFirstWrite);
  ask_again();
  read_on(4s);  // the browser's save dialog, within the grace
  ask_again();
  EXPECT_FALSE(download.shed().is_cancelled());
  download.note_progress(8 * kMiB - 1);
  read_on(1s);
  ask_again();
  EXPECT_FALSE(download.shed().is_cancelled());
  // Three readers read on beside it, within the budget.
  EXPECT_EQ(std::count_if(readers.begin(), readers.end(), [&](const Reader& r) { return !is_cut(r.index); }), 3);
}

TEST(AnswerBudget, ShedAnswersCountUntilGivenBackAndShedNoMore) {
  Budgeted b;
  auto& first = b.add();
  auto& second = b.add();
  first.hold(6 * kMiB);
  first.note_progress(0);
  second.hold(6 * kMiB);
  second.note_progress(0);
  b.now += 20s;
  // The first browser read on: only the second is behind.
  first.note_progress(3 * kMiB);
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
  // Over again while the first keeps the pace: the answer still arriving goes.
  arriving.hold(11 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, true}));
  // A count below an earlier one changes nothing.
  first.hold(1);
  EXPECT_EQ(b.budget->held_bytes(), 17 * kMiB);
}

TEST(AnswerBudget, WithNothingWrittenTheLargestArrivingAnswerGoes) {
  Budgeted b;
  auto& older = b.add();
  auto& newer = b.add();
  older.hold(8 * kMiB);
  newer.hold(4 * kMiB);
  // The older one grows past the budget: it holds the most and goes, not the smaller newer one.
  older.hold(13 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{true, false}));
  b.answers[0].reset();
  // A third grows to the largest past the budget: it goes itself.
  auto& third = b.add();
  third.meter().hold(12 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false}));
  third.meter().hold(13 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, true}));
  // As large as another: the newer goes.
  b.answers[2].reset();
  b.add().hold(7 * kMiB);
  b.add().hold(7 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false, false, true}));
  // Alone, an answer up to the budget stays.
  b.answers[1].reset();
  b.answers[3].reset();
  b.answers[4].reset();
  b.add().hold(16 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false, false, false, false}));
}

// An answer asked for earlier may arrive later than a browser's as large: it goes, not the
// browser's being written.
TEST(AnswerBudget, OnATieAnAnswerStillArrivingGoesBeforeOneBeingWritten) {
  Budgeted b;
  auto& asked_first = b.add();
  auto& browser = b.add();
  auto& third = b.add();
  browser.hold(6 * kMiB);
  browser.note_progress(0);
  asked_first.hold(6 * kMiB);
  third.hold(4 * kMiB);
  third.hold(5 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{true, false, false}));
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
