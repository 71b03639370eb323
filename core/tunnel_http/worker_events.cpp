#include "core/tunnel_http/worker_events.hpp"

#include <boost/json/serialize.hpp>

namespace vuru::core::tunnel_http {
namespace {

struct Tag {
  std::string_view operator()(const event::Connecting&) const { return "connecting"; }
  std::string_view operator()(const event::Registered&) const { return "registered"; }
  std::string_view operator()(const event::RequestStarted&) const { return "request_started"; }
  std::string_view operator()(const event::RequestCompleted&) const { return "request_completed"; }
  std::string_view operator()(const event::RequestCancelled&) const { return "request_cancelled"; }
  std::string_view operator()(const event::Shutdown&) const { return "shutdown"; }
  std::string_view operator()(const event::Disconnected&) const { return "disconnected"; }
  std::string_view operator()(const event::Reconnecting&) const { return "reconnecting"; }
  std::string_view operator()(const event::Stopped&) const { return "stopped"; }
};

struct Fields {
  boost::json::object& o;
  void operator()(const event::Connecting& e) const { o["slot"] = e.slot; }
  void operator()(const event::Registered& e) const {
    o["slot"] = e.slot;
    o["worker_id"] = e.worker_id;
  }
  void operator()(const event::RequestStarted& e) const {
    o["slot"] = e.slot;
    o["worker_id"] = e.worker_id;
    o["request_id"] = e.request_id;
  }
  void operator()(const event::RequestCompleted& e) const {
    o["slot"] = e.slot;
    o["worker_id"] = e.worker_id;
    o["request_id"] = e.request_id;
    o["status_code"] = e.status_code;
    o["error_code"] = e.error_code;
  }
  void operator()(const event::RequestCancelled& e) const {
    o["slot"] = e.slot;
    o["worker_id"] = e.worker_id;
    o["request_id"] = e.request_id;
    o["reason"] = e.reason;
  }
  void operator()(const event::Shutdown& e) const {
    o["slot"] = e.slot;
    o["worker_id"] = e.worker_id;
    o["reason"] = e.reason;
    o["message"] = e.message;
  }
  void operator()(const event::Disconnected& e) const {
    o["slot"] = e.slot;
    if (e.worker_id) {
      o["worker_id"] = *e.worker_id;
    } else {
      o["worker_id"] = nullptr;
    }
    o["message"] = e.message;
  }
  void operator()(const event::Reconnecting& e) const {
    o["slot"] = e.slot;
    o["delay_seconds"] = e.delay_seconds;
  }
  void operator()(const event::Stopped& e) const { o["slot"] = e.slot; }
};

}  // namespace

std::string_view HttpWorkerEvent::type() const noexcept { return std::visit(Tag{}, v_); }

std::uint64_t HttpWorkerEvent::slot() const noexcept {
  return std::visit([](const auto& e) { return e.slot; }, v_);
}

boost::json::object HttpWorkerEvent::to_json() const {
  boost::json::object o;
  o["type"] = type();
  std::visit(Fields{o}, v_);
  return o;
}

std::string HttpWorkerEvent::to_json_text() const { return boost::json::serialize(to_json()); }

}  // namespace vuru::core::tunnel_http
