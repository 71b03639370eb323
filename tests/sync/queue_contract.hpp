#pragma once
// Checks that every bounded queue of sync and the tunnels must pass (BoundedQueue, StrandQueue):
// one body per check, run against each queue type by its own test.

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "tests/sync/task_probe.hpp"

namespace vuru::core::sync::testkit {

// A receive whose cancellation is requested before it runs takes nothing, even when an item
// arrived first and woke it (`change_first`). The queue, empty and polled on `io`, ends holding
// that one item, 1. Call it inside ASSERT_NO_FATAL_FAILURE.
template <class Context, class Queue>
void expect_cancelled_receive_takes_nothing(Context& io, Queue& q, bool change_first) {
  asio::cancellation_signal recv_signal;
  auto receiver = spawn_probe(io, [&] { return q.recv(); }, recv_signal.slot());
  poll(io);
  asio::post(io, [&] {
    if (!change_first) recv_signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(q.try_send(1));
    if (change_first) recv_signal.emit(asio::cancellation_type::terminal);
  });
  poll(io);
  ASSERT_TRUE(receiver->aborted());
  ASSERT_EQ(q.size(), 1u) << "the cancelled receive took nothing";
}

}  // namespace vuru::core::sync::testkit
