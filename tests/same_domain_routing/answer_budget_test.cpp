// Which answers the budget sheds and which wait: of the written answers whose browser is behind the
// pace, the one holding the most bytes for the longest is shed, else an answer arriving past the
// budget waits for room, which goes to the waiters in turn; answers already shed do not shed
// more, and given-back answers leave nothing counted.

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

// What became of an answer: kept, shed, or waiting for room.
enum class Fate { kept, shed, waits };
constexpr Fate K = Fate::kept;
constexpr Fate S = Fate::shed;
constexpr Fate W = Fate::waits;

struct ShedCase {
  std::string name;
  std::vector<Holder> holders;
  std::vector<Fate> fates;  // per holder, then the answer that arrives past the budget
  std::size_t arriving_bytes = 4 * kMiB;
};

// The budget is one byte short of the holders and the newcomer; what the holders' browsers took
// is given back.
TEST(AnswerBudget, ShedsWhatIsHeldLongestBehindThePaceAndOtherwiseTheNewcomerWaits) {
  const std::vector<ShedCase> cases{
      {"a trickler goes before a browser in a save dialog", {paused_browser(3s), trickler(30s)}, {K, S, K}},
      {"a reader that never read goes before a browser in a save dialog",
       {paused_browser(3s), never_reader(8s)},
       {K, S, K}},
      {"a browser that resumed after a long pause has caught up: a younger trickler goes",
       {resumed_browser(12s, 2 * kMiB), trickler(8s)},
       {K, S, K}},
      {"both behind: the trickler has held its answer longer than the browser paused",
       {paused_browser(12s), trickler(40s)},
       {K, S, K}},
      {"more bytes for a shorter time weigh more than a small answer held long",
       {never_reader(20s, 1 * kMiB), trickler(10s)},
       {K, S, K}},
      {"a page that keeps the pace is never shed, however long it reads", {steady_page(60s), never_reader(6s)}, {K, S, K}},
      {"nobody behind yet, a young trickler among them: the newcomer waits, nobody is cut",
       {paused_browser(3s), paused_browser(4s), trickler(2s)},
       {K, K, K, W}},
      {"nobody behind yet: a page's small answer passes over the budget",
       {paused_browser(3s), never_reader(2s)},
       {K, K, K},
       kSmallAnswerBytes},
      {"nobody behind: a newcomer smaller than the pages waits, no page is cut",
       {steady_page(60s), steady_page(30s), steady_page(12s)},
       {K, K, K, W}},
      {"nobody behind: a newcomer as large as the pages waits", {steady_page(60s), steady_page(30s)}, {K, K, W}, 12 * kMiB},
      {"nobody behind: a large answer still arriving is not cut for the newcomer",
       {paused_browser(3s), {12 * kMiB, std::nullopt}},
       {K, K, W}},
      {"somebody behind: a small answer sheds it", {paused_browser(3s), never_reader(8s)}, {K, S, K}, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t counted_bytes = 0;
    for (const auto& holder : c.holders) counted_bytes += holder.bytes - std::min(holder.bytes, holder.taken_bytes);
    Budgeted b{counted_bytes + std::max<std::size_t>(c.arriving_bytes, 1) - 1};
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
    auto& arriving = b.add();
    bool is_resumed = false;
    const bool is_taken = arriving.meter().hold_or_wait(c.arriving_bytes, [&] { is_resumed = true; });
    std::vector<Fate> fates;
    for (const auto& answer : b.answers) {
      fates.push_back(answer->shed().is_cancelled() ? S : answer->is_waiting() ? W : K);
    }
    EXPECT_EQ(fates, c.fates);
    EXPECT_EQ(is_taken, c.fates.back() == K);
    EXPECT_FALSE(is_resumed);  // told at once when taken
  }
}

// A waiter is resumed once there is room: as the browser of an answer being written takes it,
// or an answer is given back. A request for what it was given is taken at once.
TEST(AnswerBudget, AnAnswerThatWaitsIsResumedOnceTheRoomComes) {
  Budgeted b;
  auto& written = b.add();
  written.hold(12 * kMiB);
  written.note_progress(0);
  auto& arriving = b.add();
  int resumed = 0;
  EXPECT_FALSE(arriving.meter().hold_or_wait(8 * kMiB, [&] { ++resumed; }));
  EXPECT_TRUE(arriving.is_waiting());
  EXPECT_EQ(b.budget->held_bytes(), 12 * kMiB);
  written.note_progress(3 * kMiB);  // 13 MiB would be held
  EXPECT_EQ(resumed, 0);
  written.note_progress(4 * kMiB);
  EXPECT_EQ(resumed, 1);
  EXPECT_FALSE(arriving.is_waiting());
  EXPECT_EQ(b.budget->held_bytes(), 16 * kMiB);
  EXPECT_TRUE(arriving.meter().hold_or_wait(8 * kMiB, [&] { ++resumed; }));
  // Waiting again for more; the answer being written goes whole and gives the rest back.
  EXPECT_FALSE(arriving.meter().hold_or_wait(16 * kMiB, [&] { ++resumed; }));
  b.answers[0].reset();
  EXPECT_EQ(resumed, 2);
  EXPECT_EQ(b.budget->held_bytes(), 16 * kMiB);
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false}));
}

// Room goes to the waiter holding the fewest bytes, then to the one asking the fewest, then to the
// one waiting longest; one that does not fit holds up those after it.
TEST(AnswerBudget, RoomGoesToTheWaitersInTurn) {
  Budgeted b;
  auto& written = b.add();
  written.hold(15 * kMiB);
  written.note_progress(0);
  std::vector<std::string> resumed;
  const auto waiter = [&](const std::string& name, std::size_t held, std::size_t asked) -> AnswerBudget::HeldAnswer& {
    auto& answer = b.add();
    if (held > 0) answer.hold(held);
    EXPECT_FALSE(answer.meter().hold_or_wait(asked, [&resumed, name] { resumed.push_back(name); })) << name;
    return answer;
  };
  waiter("grown", 1 * kMiB, 2 * kMiB);  // a chunked answer holding 1 MiB, the budget now full
  waiter("large first", 0, 8 * kMiB);
  waiter("small", 0, 4 * kMiB);
  waiter("large later", 0, 8 * kMiB);
  written.note_progress(3 * kMiB);  // room for 3 MiB: the small one's turn, and it does not fit
  EXPECT_TRUE(resumed.empty());
  written.note_progress(4 * kMiB);
  EXPECT_EQ(resumed, (std::vector<std::string>{"small"}));
  written.note_progress(11 * kMiB);  // room for 7 MiB: the grown one waits behind the large
  EXPECT_EQ(resumed, (std::vector<std::string>{"small"}));
  written.note_progress(12 * kMiB);
  EXPECT_EQ(resumed, (std::vector<std::string>{"small", "large first"}));
  b.answers[0].reset();  // 3 MiB more
  EXPECT_EQ(resumed, (std::vector<std::string>{"small", "large first"}));
  b.answers[2].reset();  // the first large one is done
  EXPECT_EQ(resumed, (std::vector<std::string>{"small", "large first", "large later", "grown"}));
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false, false, false}));
}

// So many answers wait at most: one more is shed as it arrives; once some are resumed, a newcomer
// waits again.
TEST(AnswerBudget, AtMostSoManyAnswersWait) {
  Budgeted b;
  auto& written = b.add();
  written.hold(16 * kMiB);
  written.note_progress(0);
  for (std::size_t i = 0; i < kMaxWaitingAnswers; ++i) EXPECT_FALSE(b.add().meter().hold_or_wait(kMiB, [] {}));
  auto& one_more = b.add();
  EXPECT_FALSE(one_more.meter().hold_or_wait(kMiB, [] {}));
  EXPECT_TRUE(one_more.shed().is_cancelled());
  EXPECT_FALSE(b.answers[1]->shed().is_cancelled());
  written.note_progress(1 * kMiB);  // the first waiter's room
  EXPECT_FALSE(b.answers[1]->is_waiting());
  written.note_progress(2 * kMiB);
  auto& newcomer = b.add();
  EXPECT_FALSE(newcomer.meter().hold_or_wait(kMiB, [] {}));
  EXPECT_FALSE(newcomer.shed().is_cancelled());
}

// A waiter is given the room of an answer whose browser fell behind, also when nothing else
// happens but a recheck; held only by waiters, the budget sheds the one holding the most.
TEST(AnswerBudget, WaitersGetTheRoomOfBrowsersBehindAndNeverWaitOnEachOther) {
  {
    Budgeted b;
    auto& never = b.add();
    never.hold(12 * kMiB);
    never.note_progress(0);
    never.note_progress(kFirstWrite);
    auto& arriving = b.add();
    bool is_resumed = false;
    EXPECT_FALSE(arriving.meter().hold_or_wait(8 * kMiB, [&] { is_resumed = true; }));
    b.now += 4s;
    arriving.recheck();
    EXPECT_FALSE(is_resumed);  // within the grace
    b.now += 2s;
    arriving.recheck();
    EXPECT_TRUE(is_resumed);
    EXPECT_EQ(b.shed(), (std::vector<bool>{true, false}));
  }
  {
    Budgeted b;
    auto& first = b.add();
    auto& second = b.add();
    first.hold(9 * kMiB);
    second.hold(7 * kMiB);
    bool is_second_resumed = false;
    EXPECT_FALSE(second.meter().hold_or_wait(8 * kMiB, [&] { is_second_resumed = true; }));
    EXPECT_EQ(b.shed(), (std::vector<bool>{false, false}));  // the first still arrives
    EXPECT_FALSE(first.meter().hold_or_wait(10 * kMiB, [] {}));
    EXPECT_EQ(b.shed(), (std::vector<bool>{true, false}));
    b.answers[0].reset();
    EXPECT_TRUE(is_second_resumed);
    EXPECT_EQ(b.budget->held_bytes(), 8 * kMiB);
  }
}

// Nine readers at 128 KiB a second ask for 8 MiB answers again as soon as theirs ends, past a
// 64 MiB budget; a browser's download as large is written, paused within the grace and read on.
// Answers wait for the room the readers give back: the download comes whole and nobody is cut.
TEST(AnswerBudget, ReadersThatKeepThePaceLeaveADownloadAsLargeItsTurn) {
  constexpr std::size_t kAnswerBytes = 8 * kMiB;
  Budgeted b{64 * kMiB};
  struct Reader {
    std::size_t index = 0;  // into b.answers
    std::optional<Clock::time_point> written_since;
    bool is_download = false;
  };
  std::vector<Reader> readers(10);
  readers.back().is_download = true;
  const auto ask = [&](Reader& reader) {
    auto& answer = b.add();
    reader = {b.answers.size() - 1, std::nullopt, reader.is_download};
    const auto index = reader.index;
    if (answer.meter().hold_or_wait(kAnswerBytes, [&, index] {
          for (auto& r : readers) {
            if (r.index == index) r.written_since = b.now;
          }
        })) {
      reader.written_since = b.now;
    }
  };
  for (std::size_t i = 0; i + 1 < readers.size(); ++i) ask(readers[i]);
  std::optional<Clock::duration> download_waited;
  std::size_t readers_done = 0;
  const Clock::time_point began = b.now;
  for (int second = 1; second <= 120; ++second) {
    b.now += 1s;
    if (second == 2) ask(readers.back());
    for (auto& reader : readers) {
      if (!reader.written_since || !b.answers[reader.index]) continue;
      auto& answer = *b.answers[reader.index];
      ASSERT_FALSE(answer.shed().is_cancelled()) << "cut at " << second << " s";
      const auto writing = whole_seconds(b.now - *reader.written_since);
      std::size_t taken = std::min(kAnswerBytes, 128 * kKiB * writing);
      if (reader.is_download) {
        if (!download_waited) download_waited = *reader.written_since - began - 2s;
        // 256 KiB, 3 s in the save dialog, then the rest.
        taken = writing < 4 ? 256 * kKiB : kAnswerBytes;
      }
      answer.note_progress(writing == 0 ? 0 : taken);
      if (taken < kAnswerBytes) continue;
      b.answers[reader.index].reset();
      if (reader.is_download) {
        reader.written_since.reset();
        continue;
      }
      ++readers_done;
      ask(reader);
    }
  }
  ASSERT_TRUE(download_waited);
  EXPECT_LE(*download_waited, 20s);
  EXPECT_FALSE(b.answers[readers.back().index].has_value());  // came whole
  EXPECT_GE(readers_done, 9u);
  const std::vector<bool> shed = b.shed();
  EXPECT_EQ(std::count(shed.begin(), shed.end(), true), 0);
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
  // The first browser read on (and gave 3 MiB back): only the second is behind.
  first.note_progress(3 * kMiB);
  auto& arriving = b.add();
  EXPECT_TRUE(arriving.meter().hold_or_wait(7 * kMiB, [] {}));
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false}));  // 16 MiB: within the budget
  EXPECT_TRUE(arriving.meter().hold_or_wait(8 * kMiB, [] {}));
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, true, false}));
  // The shed answer is still counted until its connection gives it back, but sheds nothing more.
  EXPECT_EQ(b.budget->held_bytes(), 17 * kMiB);
  EXPECT_TRUE(arriving.meter().hold_or_wait(10 * kMiB, [] {}));
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, true, false}));
  b.answers[1].reset();
  EXPECT_EQ(b.budget->held_bytes(), 13 * kMiB);
  // An answer that cannot wait is taken past the budget; one that can waits.
  arriving.hold(14 * kMiB);
  EXPECT_EQ(b.budget->held_bytes(), 17 * kMiB);
  EXPECT_FALSE(arriving.meter().hold_or_wait(15 * kMiB, [] {}));
  EXPECT_EQ(b.shed(), (std::vector<bool>{false, false, false}));
  // A count below an earlier one changes nothing.
  first.hold(1);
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
