#include "desktop/shell/ipc_bridge_script.hpp"

#include "desktop/ipc/invocation.hpp"
#include "platform/secure_random.hpp"

#include <boost/json.hpp>

#include <array>
#include <utility>
#include <cstdio>
#include <cstdlib>

namespace vuru::desktop::shell {

namespace {

// The bodies run as async functions of the argument `call` (kPageCallArgument); JSON.parse makes
// the values as the page sees them.
constexpr std::string_view kSettleBody =
    "const [id, ok, value] = JSON.parse(call); window.__VURU_IPC__ && window.__VURU_IPC__.settle(id, ok, value);";
constexpr std::string_view kEmitBody =
    "const [event, payload] = JSON.parse(call); window.__VURU_IPC__ && window.__VURU_IPC__.emit(event, payload);";
constexpr std::string_view kEmitEachBody =
    "for (const [event, payload] of JSON.parse(call)) window.__VURU_IPC__ && window.__VURU_IPC__.emit(event, payload);";

std::string js_string(std::string_view text) {
  // The texts here are origins and hexadecimal keys; anything else is left out.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Without the key any frame could call every command, so there is no weaker fallback.
std::optional<std::string> new_frame_key() { return platform::random_hex_token(16); }

std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin) {
  static constexpr std::string_view kHead = R"js((() => {
  const key = )js";
  static constexpr std::string_view kOrigins = R"js(;
  const origins = [)js";
  static constexpr std::string_view kScript = R"js(];
  // location.origin is "null" for a custom scheme; scheme and host name it all the same.
  if (!origins.includes(location.protocol + "//" + location.host)) return;
  if (window.__VURU_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vuru;
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ id, cmd, payload: args === undefined ? {} : args, key }));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const bridge = {
    invoke,
    async listen(event, handler) {
      const id = nextId++;
      handlers.set(id, { event, handler });
      try {
        await invoke("plugin:event|listen", { event, handler: id });
      } catch (error) {
        handlers.delete(id);
        throw error;
      }
      return id;
    },
    async unlisten(event, id) {
      handlers.delete(id);
      await invoke("plugin:event|unlisten", { event, eventId: id });
    },
    settle(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    emit(event, payload) {
      for (const { event: name, handler } of Array.from(handlers.values())) {
        if (name !== event) continue;
        try { handler({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  };
  Object.defineProperty(window, "__VURU_IPC__", { value: Object.freeze(bridge), writable: false, configurable: false });
})();)js";
  std::string origins = js_string(app_origin);
  if (!dev_origin.empty()) {
    origins += ',';
    origins += js_string(dev_origin);
  }
  return std::string(kHead) + js_string(frame_key) + std::string(kOrigins) + origins + std::string(kScript);
}

PageCall settle_call(std::uint64_t id, bool resolved, std::string_view json) {
  std::string argument = "[";
  argument += std::to_string(id);
  argument += resolved ? ",true," : ",false,";
  argument += json;
  argument += ']';
  return {kSettleBody, std::move(argument)};
}

PageCall emit_call(std::string_view event, std::string_view payload_json) {
  std::string argument = "[";
  argument += ipc::json_text(boost::json::string(event));
  argument += ',';
  argument += payload_json;
  argument += ']';
  return {kEmitBody, std::move(argument)};
}

std::vector<PageCall> coalesced_calls(std::vector<QueuedPageCall> queued,
                                      const std::function<bool(std::string_view event)>& listened) {
  std::vector<PageCall> calls;
  std::vector<std::string> run;  // the arguments of the emits since the last reply
  const auto end_run = [&] {
    if (run.size() == 1) {
      calls.push_back({kEmitBody, std::move(run.front())});
    } else if (run.size() > 1) {
      std::string argument = "[";
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (i > 0) argument += ',';
        argument += run[i];
      }
      argument += ']';
      calls.push_back({kEmitEachBody, std::move(argument)});
    }
    run.clear();
  };
  for (QueuedPageCall& q : queued) {
    if (q.event.empty()) {
      end_run();
      calls.push_back(std::move(q.call));
    } else if (listened(q.event)) {
      run.push_back(std::move(q.call.argument));
    }
  }
  end_run();
  return calls;
}

bool event_may_wait(std::string_view event) { return event == "vexlin://capture"; }

PageFlush PageOutbox::push(QueuedPageCall call, bool may_wait) {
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

std::vector<QueuedPageCall> PageOutbox::take() {
  std::lock_guard lock{mutex_};
  flush_posted_ = false;
  return std::exchange(queued_, {});
}

// A posted flush may still be on its way: it then finds nothing, which is harmless.
std::vector<QueuedPageCall> PageOutbox::take_held() {
  std::lock_guard lock{mutex_};
  hold_timed_ = false;
  return std::exchange(queued_, {});
}

}  // namespace vuru::desktop::shell
