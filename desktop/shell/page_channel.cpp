#include "desktop/shell/page_channel.hpp"

#include <utility>

namespace vuru::desktop::shell {

bool event_may_wait(std::string_view event) { return event == "vexlin://capture"; }

PageFlush PageOutbox::push(PageMessage call, bool may_wait) {
  std::lock_guard lock{mutex_};
  queued_.push_back(std::move(call));
  if (flush_posted_) return PageFlush::arranged;
  if (!may_wait) {
    flush_posted_ = true;
    return PageFlush::now;
  }
  if (hold_timed_) return PageFlush::arranged;
  hold_timed_ = true;
  return PageFlush::after_hold;
}

std::vector<PageMessage> PageOutbox::take() {
  std::lock_guard lock{mutex_};
  flush_posted_ = false;
  return std::exchange(queued_, {});
}

// A posted flush may still be on its way: it then finds nothing, which is harmless.
std::vector<PageMessage> PageOutbox::take_held() {
  std::lock_guard lock{mutex_};
  hold_timed_ = false;
  return std::exchange(queued_, {});
}

PageChannel::PageChannel(PageLoop& loop, std::function<bool(std::string_view event)> listened, PageBacklogLimits limits)
    : loop_{loop}, listened_{std::move(listened)}, backlog_{limits} {}

PageChannel::~PageChannel() {
  if (quiet_timer_ != 0) loop_.cancel_timer(quiet_timer_);
}

void PageChannel::emit(std::string_view event, std::string_view payload_json) {
  arrange(outbox_.push({std::string(event), emit_message(event, payload_json)}, event_may_wait(event)));
}

// Queued behind the events before it, so the page sees both in the order they were made.
void PageChannel::settle(std::uint64_t page_load, std::uint64_t id, bool resolved, std::string_view json) {
  arrange(outbox_.push({{}, settle_message(id, resolved, json), page_load}));
}

void PageChannel::arrange(PageFlush flush) {
  if (flush == PageFlush::now) loop_.post([this] { take_from_outbox(outbox_.take()); });
  if (flush == PageFlush::after_hold) {
    loop_.post_after(std::chrono::milliseconds(kPageEventHoldMs), [this] { take_from_outbox(outbox_.take_held()); });
  }
}

// A reply queued for an earlier page load, before or after it went, is dropped here: the loop's
// thread is the one that ends a load.
void PageChannel::take_from_outbox(std::vector<PageMessage> queued) {
  for (PageMessage& call : queued) {
    if (call.event.empty() && call.page_load != page_load_) continue;
    backlog_.add(std::move(call));
  }
  deliver();
}

void PageChannel::hold_poll(PagePoll poll, std::uint64_t taken) {
  answer(nullptr);
  poll_ = std::move(poll);
  if (taken + 1 == delivered_ && unconfirmed_ != nullptr) {
    // The last delivery did not reach the page (its network process ended with the poll): it goes
    // again, as the same delivery.
    if (quiet_timer_ != 0) loop_.cancel_timer(std::exchange(quiet_timer_, 0));
    std::exchange(poll_, {}).finish(unconfirmed_);
    return;
  }
  unconfirmed_ = nullptr;
  // A page that counts otherwise (none but a confused one) is taken at its word.
  delivered_ = taken;
  quiet_timer_ = loop_.start_timer(std::chrono::seconds(kIpcPollHoldSeconds), [this] {
    quiet_timer_ = 0;
    answer(nullptr);
  });
  deliver();
}

void PageChannel::forget_page() {
  ++page_load_;
  answer(nullptr);
  backlog_.clear();
  unconfirmed_ = nullptr;
  delivered_ = 0;
  last_call_ = 0;
}

bool PageChannel::take_call(std::uint64_t id) {
  if (id <= last_call_) return false;
  last_call_ = id;
  return true;
}

void PageChannel::deliver() {
  if (poll_.finish == nullptr || backlog_.empty()) return;
  std::string delivery = backlog_.take_delivery(listened_);
  if (delivery.empty()) return;
  ++delivered_;
  unconfirmed_ = std::make_shared<const std::string>(std::move(delivery));
  answer(unconfirmed_);
}

void PageChannel::answer(PageDelivery delivery) {
  if (poll_.finish == nullptr) return;
  if (quiet_timer_ != 0) loop_.cancel_timer(std::exchange(quiet_timer_, 0));
  static const PageDelivery kNothing = std::make_shared<const std::string>("[]");
  std::exchange(poll_, {}).finish(delivery != nullptr ? std::move(delivery) : kNothing);
}

}  // namespace vuru::desktop::shell
