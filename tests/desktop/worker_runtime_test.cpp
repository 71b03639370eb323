#include "desktop/app/worker_runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vuru::desktop {
namespace {

// What a kept owner sees of the runtime's teardown, in order.
struct Teardown {
  std::vector<std::string> steps;
};

// A service of the context that marks when the context's services go.
struct MarkService : asio::execution_context::service {
  static inline asio::execution_context::id id;
  Teardown* teardown = nullptr;
  explicit MarkService(asio::execution_context& context) : service(context) {}
  void shutdown() override {}
  ~MarkService() override {
    if (teardown != nullptr) teardown->steps.push_back("services");
  }
};

// Marks its destruction: a parked task holds one in its frame.
struct FrameGuard {
  Teardown* teardown;
  ~FrameGuard() { teardown->steps.push_back("task"); }
};

// An owner that holds a strand and a timer of the runtime's context, as the realtime manager does.
// Both unlink themselves from the context's services when destroyed.
struct Owner {
  Teardown* teardown;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  Owner(Teardown* t, const asio::any_io_executor& executor)
      : teardown(t), strand(asio::make_strand(executor)), timer(strand) {}
  ~Owner() { teardown->steps.push_back("owner"); }
};

TEST(WorkerRuntime, AKeptOwnerGoesAfterTheParkedTasksAndWhileTheContextsServicesStand) {
  Teardown teardown;
  {
    WorkerRuntime runtime(0);
    asio::use_service<MarkService>(runtime.context()).teardown = &teardown;
    auto owner = std::make_shared<Owner>(&teardown, runtime.executor());
    runtime.keep_until_destroyed(owner);
    // Parked on the owner's timer until the runtime drops it.
    runtime.spawn([](std::shared_ptr<Owner> held, Teardown* t) -> asio::awaitable<void> {
      FrameGuard guard{t};
      held->timer.expires_after(std::chrono::hours(1));
      co_await held->timer.async_wait(asio::use_awaitable);
    }(owner, &teardown));
    owner.reset();
    runtime.context().run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(teardown.steps.empty());
  }
  // The owner's strand and timer unlink themselves from their services when destroyed.
  EXPECT_EQ(teardown.steps, (std::vector<std::string>{"task", "owner", "services"}));
}

}  // namespace
}  // namespace vuru::desktop
