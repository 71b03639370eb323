// What the program keeps for a page that stops polling (its web process hangs, the machine swaps)
// and what the page is handed when it polls again. The input of the stop that was measured in the
// window: 180 s of 150 capture changes a second and a notification centre of about 350 KB published
// five times a second. The page channel is fed it on a hand-turned loop, beside the queue it
// replaced (every message kept, the whole queue answered in one delivery), in the same run.
// Prints, for each, the heap in use at the peak over the start, and the largest delivery and the
// number of polls of the catch-up.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/shell/page_channel.hpp"
#include "tests/common/manual_page_loop.hpp"

namespace {

using vuru::desktop::shell::PageChannel;
using vuru::desktop::shell::PagePoll;
using vuru::desktop::shell::PageMessage;
using vuru::testing::ManualPageLoop;

constexpr int kStoppedSeconds = 180;
constexpr int kCapturesPerSecond = 150;
constexpr int kSnapshotsPerSecond = 5;
constexpr std::size_t kSnapshotBytes = 350 * 1024;

// The heap in use, the large blocks malloc maps on their own included.
double heap_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// A "created" change of a capture, of the size the Network page gets.
std::string capture_change(std::uint64_t n) {
  return R"({"type":"created","summary":{"capture_id":"0190a5b2-7c1e-7d2a-9f00-)" + std::to_string(1000000000000 + n) +
         R"(","project_id":"0190a5b2-0000-7000-8000-000000000001","method":"GET","path":"/api/v1/items?page=)" +
         std::to_string(n % 97) +
         R"(","status_code":200,"status":"completed","duration_ms":12,"request_size":0,"response_size":4312,)"
         R"("source_ip":"127.0.0.1","started_at":"2026-12-28T14:00:00.000Z","error_code":null,"execution_route":"tunnel"}})";
}

// A notification centre's snapshot of about kSnapshotBytes, numbered `n`.
std::string centre_snapshot(std::uint64_t n) {
  std::string items;
  while (items.size() < kSnapshotBytes) {
    items += R"({"id":")" + std::to_string(items.size()) + R"(","title":"Deployment finished","body":"Project api-)" +
             std::to_string(n) + R"( was deployed","read":false},)";
  }
  items.back() = ']';
  return R"({"revision":)" + std::to_string(n) + R"(,"unread":10000,"items":[)" + items + "}";
}

// Feeds the stop's input to `emit`, a fifth of a second at a time, running `turn` after each.
template <class Emit, class Turn>
void stopped_page(Emit&& emit, Turn&& turn) {
  std::uint64_t captures = 0;
  std::uint64_t snapshots = 0;
  for (int tick = 0; tick < kStoppedSeconds * kSnapshotsPerSecond; ++tick) {
    emit("vexlin://notification-center-state", centre_snapshot(++snapshots));
    for (int i = 0; i < kCapturesPerSecond / kSnapshotsPerSecond; ++i) emit("vexlin://capture", capture_change(++captures));
    turn();
  }
}

void report(const char* what, double peak_mb, std::size_t largest_delivery, std::size_t polls, std::size_t delivered) {
  std::printf("%-34s heap at the peak %+8.1f MB   largest delivery %8.2f MB   catch-up %6zu polls, %8.2f MB\n", what,
              peak_mb, static_cast<double>(largest_delivery) / (1024.0 * 1024.0), polls,
              static_cast<double>(delivered) / (1024.0 * 1024.0));
}

void BM_StoppedPageBacklog(benchmark::State& state) {
  for (auto _ : state) {
    {
      // The former queue: everything kept until the next poll, then one delivery of all of it.
      const double start = heap_mb();
      double peak = 0;
      std::vector<PageMessage> queued;
      std::size_t bytes = 2;
      stopped_page(
          [&](const char* event, const std::string& payload) {
            queued.push_back({event, vuru::desktop::shell::emit_message(event, payload)});
            bytes += queued.back().message.size() + 1;
          },
          [&] { peak = std::max(peak, heap_mb() - start); });
      report("the former queue", peak, bytes, 1, bytes);
    }
    {
      const double start = heap_mb();
      double peak = 0;
      ManualPageLoop loop;
      PageChannel channel{loop, [](std::string_view) { return true; }};
      stopped_page([&](const char* event, const std::string& payload) { channel.emit(event, payload); },
                   [&] {
                     loop.advance(std::chrono::milliseconds(1000 / kSnapshotsPerSecond));
                     peak = std::max(peak, heap_mb() - start);
                   });
      // The page polls again: each delivery it takes, it asks for the next.
      std::size_t largest = 0;
      std::size_t delivered = 0;
      std::uint64_t taken = 0;
      bool answered = true;
      while (answered) {
        answered = false;
        channel.hold_poll(PagePoll{[&](vuru::desktop::shell::PageDelivery delivery) {
                            answered = *delivery != "[]";
                            largest = std::max(largest, delivery->size());
                            delivered += delivery->size();
                          }},
                          taken);
        if (answered) ++taken;
      }
      report("the page channel", peak, largest, static_cast<std::size_t>(taken), delivered);
      state.counters["channel_peak_MB"] = peak;
      state.counters["catch_up_polls"] = static_cast<double>(taken);
      channel.forget_page();
    }
  }
}

BENCHMARK(BM_StoppedPageBacklog)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
