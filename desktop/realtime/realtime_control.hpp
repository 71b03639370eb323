/*
 * Forwards the application's realtime calls to a shared RealtimeManager and keeps no state but
 * that pointer. Start and stop pass straight through, a snapshot is turned into JSON, and a ticket
 * fetch is reduced to success or failure.
 */
#pragma once
// The application state's realtime control over the one RealtimeManager of the process.

#include <memory>

#include "core/realtime/manager.hpp"
#include "desktop/app_state/manager_controls.hpp"

namespace vuru::desktop::realtime {

class ManagerRealtime final : public RealtimeControl {
 public:
  // The coroutines dereference the pointer unchecked, so it must not be null.
  explicit ManagerRealtime(std::shared_ptr<core::realtime::RealtimeManager> manager) : manager_(std::move(manager)) {}

  boost::asio::awaitable<core::CoreResult<void>> start() override { co_return co_await manager_->start(); }
  boost::asio::awaitable<void> stop() override { co_await manager_->stop(); }
  boost::asio::awaitable<boost::json::value> snapshot() override {
    auto state = co_await manager_->snapshot();
    co_return state.to_json();
  }
  std::shared_ptr<core::realtime::RealtimeManager> manager() const override { return manager_; }
  boost::asio::awaitable<core::CoreResult<void>> fetch_connection_ticket() override {
    auto ticket = co_await manager_->fetch_connection_ticket();
    // An error is passed on; a fetched ticket is dropped here, so the caller learns only that one
    // could be had.
    if (!ticket) co_return std::move(ticket).error();
    co_return core::CoreResult<void>{};
  }

 private:
  std::shared_ptr<core::realtime::RealtimeManager> manager_;
};

}  // namespace vuru::desktop::realtime
