/*
 * Exercises two wrappers that pair a value with a lock and mark it poisoned when an exception
 * unwinds a writer. Two small holders show how callers live with that mark: reads switch to a
 * fallback through read_or(), and with_write() returns false without running its callback. A table
 * of cases then separates the exceptions that poison from those that don't, each on a fresh value.
 * The last test runs writers and readers on real threads to check that a read copies a whole
 * value.
 */
#include "core/sync/poisonable.hpp"

#include "core/common/result.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vuru::core::sync {
namespace {

// A settings holder in the shape of its real users: readers fall back to the defaults while the
// lock is poisoned, saves fail with an error and change nothing.
struct Flags {
  bool a = true;
  bool b = true;
  bool c = false;
  friend bool operator==(const Flags&, const Flags&) = default;
};

class SettingsHolder {
 public:
  Flags current() const { return flags_.read_or(Flags{}); }
  Result<Flags, std::string> save(bool a) {
    Flags saved;
    // The copy into saved is made inside the callback, while the write lock is held, so the caller
    // gets the flags as this save left them and not a later writer's. When the lock is poisoned
    // the callback is skipped, and saved still holds plain defaults that must not be returned as a
    // success.
    const bool ran = flags_.with_write([&](Flags& f) {
      f.a = a;
      saved = f;
    });
    if (!ran) return std::string{"settings lock is broken"};
    return saved;
  }
  PoisonableRw<Flags>& lock() { return flags_; }

 private:
  // Each stored flag starts as the opposite of its default in Flags, so a read that fell back can
  // be told from one that reached the stored value.
  PoisonableRw<Flags> flags_{Flags{false, false, true}};
};

TEST(PoisonableTest, PoisonedSettingsReadAsDefaultsAndRefuseSaves) {
  SettingsHolder settings;
  ASSERT_TRUE(settings.save(true));
  EXPECT_EQ(settings.current(), (Flags{true, false, true}));

  // A writer fails half-way through a change.
  EXPECT_THROW(
      {
        auto guard = settings.lock().write();
        guard->b = true;
        throw std::runtime_error{"disk full"};
      },
      std::runtime_error);
  ASSERT_TRUE(settings.lock().is_poisoned());

  // The failed writer left {true, true, true} behind, since its change to b is not rolled back.
  // Only c tells that apart from the defaults {true, true, false}.
  EXPECT_EQ(settings.current(), Flags{}) << "readers see the defaults, not the stored values";
  const auto saved = settings.save(false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "settings lock is broken");
  EXPECT_TRUE(settings.lock().is_poisoned()) << "the mark is never cleared";
}

// A state slot in the shape of its real user: reads give a fixed fallback while poisoned, writes
// are dropped, and every write is still published.
struct UpdateState {
  std::string status = "idle";
  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

class UpdateSlot {
 public:
  UpdateState get() const { return state_.read_or(UpdateState{"unavailable"}); }
  void set(const UpdateState& next) {
    (void)state_.with_write([&](UpdateState& s) { s = next; });
    // Runs whether or not the write was dropped, so published can name a status that get() never
    // returns.
    published.push_back(next.status);
  }
  PoisonableMutex<UpdateState>& lock() { return state_; }
  std::vector<std::string> published;

 private:
  PoisonableMutex<UpdateState> state_;
};

TEST(PoisonableTest, PoisonedUpdateStateReadsTheFallbackAndDropsWrites) {
  UpdateSlot slot;
  slot.set(UpdateState{"checking"});
  EXPECT_EQ(slot.get().status, "checking");

  try {
    auto guard = slot.lock().lock();
    guard->status = "half";
    throw std::runtime_error{"failed"};
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot.lock().is_poisoned());
  // The interrupted write had already stored "half"; the fallback keeps readers from seeing it.
  EXPECT_EQ(slot.get().status, "unavailable");
  slot.set(UpdateState{"downloading"});
  EXPECT_EQ(slot.get().status, "unavailable") << "the write was dropped";
  EXPECT_EQ(slot.published, (std::vector<std::string>{"checking", "downloading"}));

  PoisonableMutex<UpdateState> marked;
  marked.poison_for_test();
  // lock() still hands out a guard when poisoned and leaves it to the caller to ask. The guard is
  // a temporary that dies with this statement, so the with_write() below can take the lock.
  EXPECT_TRUE(marked.lock().poisoned());
  EXPECT_FALSE(marked.with_write([](UpdateState&) { ADD_FAILURE() << "must not run"; }));
}

// Runs `body` and swallows the exception it is expected to throw.
void run_and_catch(const std::function<void()>& body) {
  // Other exception types pass through and fail the test.
  try {
    body();
  } catch (const std::runtime_error&) {
  }
}

// Destroying this runs a complete write while another exception is already unwinding.
struct WritesWhileUnwinding {
  PoisonableRw<int>& target;
  ~WritesWhileUnwinding() {
    // An exception is already in flight when this guard is made and when it is released. Poisoning
    // must therefore depend on an exception that began during the guard's life, not on whether one
    // exists at all.
    auto guard = target.write();
    *guard = 2;
  }
};

struct PoisonCase {
  const char* name;
  bool poisons;
  std::function<void(PoisonableRw<int>&)> act;
  // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
  // messages instead of a raw dump of the struct.
  friend void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }
};

class PoisonCaseTest : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(PoisonCaseTest, OnlyAWriterUnwoundByAnExceptionPoisons) {
  PoisonableRw<int> value{1};
  GetParam().act(value);
  EXPECT_EQ(value.is_poisoned(), GetParam().poisons);
  // Each guard here is a temporary released at the end of its statement; a read guard still held
  // would block the write() that follows.
  EXPECT_EQ(value.read().poisoned(), GetParam().poisons);
  EXPECT_EQ(value.write().poisoned(), GetParam().poisons);
}

// The case names become test name suffixes, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoisonCaseTest,
    ::testing::Values(
        PoisonCase{"plain_write", false, [](PoisonableRw<int>& v) { *v.write() = 2; }},
        PoisonCase{"exception_caught_inside_the_guard", false,
                   [](PoisonableRw<int>& v) {
                     auto guard = v.write();
                     // The exception is thrown and caught while guard is alive, so guard is later
                     // released by a normal scope exit.
                     run_and_catch([] { throw std::runtime_error{"inner"}; });
                   }},
        PoisonCase{"read_guard_unwound", false,
                   [](PoisonableRw<int>& v) {
                     run_and_catch([&] {
                       auto guard = v.read();
                       throw std::runtime_error{"reader"};
                     });
                   }},
        PoisonCase{"write_completed_during_another_unwinding", false,
                   [](PoisonableRw<int>& v) {
                     run_and_catch([&] {
                       // Built before the throw, so unwinding destroys it and its destructor does
                       // the whole write.
                       WritesWhileUnwinding writer{v};
                       throw std::runtime_error{"outer"};
                     });
                   }},
        PoisonCase{"write_guard_unwound", true,
                   [](PoisonableRw<int>& v) {
                     run_and_catch([&] {
                       auto guard = v.write();
                       throw std::runtime_error{"writer"};
                     });
                   }},
        PoisonCase{"with_write_callback_throws", true,
                   [](PoisonableRw<int>& v) {
                     run_and_catch([&] {
                       (void)v.with_write([](int&) { throw std::runtime_error{"callback"}; });
                     });
                   }}),
    [](const auto& param_info) { return std::string{param_info.param.name}; });

// Readers copy a pair that writers always keep equal; they never see it half-written, and a
// writer that fails poisons the lock for everyone from then on.
TEST(PoisonableTest, ReadersNeverSeeAHalfWrittenValue) {
  struct Pair {
    long first = 0;
    long second = 0;
  };
  PoisonableRw<Pair> pair;
  std::vector<std::thread> threads;
  // Both reader threads may set this, hence the atomic; it only ever goes from false to true.
  std::atomic<bool> torn{false};
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        (void)pair.with_write([](Pair& p) {
          ++p.first;
          ++p.second;
        });
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const Pair p = pair.read_or(Pair{-1, -1});
        if (p.first != p.second) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  // Two writers add 20000 each, so a lost update would leave less than 40000.
  EXPECT_EQ(pair.read()->first, 40000);
}

}  // namespace
}  // namespace vuru::core::sync
