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
  const callUrl = origins[0] + "/.ipc/call";
  const pollUrl = origins[0] + "/.ipc/poll";
  const pending = new Map();
  const handlers = new Map();
  const outgoing = [];
  let nextId = 1;
  let sending = false;
  let polling = false;
  const fail = (batch, error) => {
    for (const { id } of batch) {
      const call = pending.get(id);
      if (!call) continue;
      pending.delete(id);
      call.reject(String(error));
    }
  };
  // One call request at a time, so that the shell takes the calls in the order they were made;
  // the calls of one turn go together.
  const send = async () => {
    while (outgoing.length > 0) {
      const batch = outgoing.splice(0);
      try {
        const response = await fetch(callUrl, { method: "POST", body: batch.map((c) => c.text).join("\n"), cache: "no-store" });
        if (!response.ok) throw new Error("IPC " + response.status);
      } catch (error) {
        fail(batch, error);
      }
    }
    sending = false;
  };
  // A full turn of the event loop, without a timer's clamping: whatever a settled call runs next
  // has run before the next message is handed on.
  const turn = () => new Promise((resume) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resume();
    channel.port2.postMessage(0);
  });
  const poll = async () => {
    for (;;) {
      let delivery;
      try {
        const response = await fetch(pollUrl, { method: "POST", body: key, cache: "no-store" });
        if (!response.ok) throw new Error("IPC " + response.status);
        delivery = JSON.parse(await response.text());
      } catch (error) {
        await new Promise((resume) => setTimeout(resume, 1000));
        continue;
      }
      for (let i = 0; i < delivery.length; ++i) {
        const message = delivery[i];
        if (message[0] === 0) {
          bridge.settle(message[1], message[2], message[3]);
          if (i + 1 < delivery.length) await turn();
        } else {
          bridge.emit(message[1], message[2]);
        }
      }
    }
  };
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      outgoing.push({ id, text: JSON.stringify({ id, cmd, payload: args === undefined ? {} : args, key }) });
    } catch (error) {
      pending.delete(id);
      reject(String(error));
      return;
    }
    if (!polling) {
      polling = true;
      poll();
    }
    if (!sending) {
      sending = true;
      Promise.resolve().then(send);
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

std::string settle_message(std::uint64_t id, bool resolved, std::string_view json) {
  std::string message = "[0,";
  message += std::to_string(id);
  message += resolved ? ",true," : ",false,";
  message += json;
  message += ']';
  return message;
}

std::string emit_message(std::string_view event, std::string_view payload_json) {
  std::string message = "[1,";
  message += ipc::json_text(boost::json::string(event));
  message += ',';
  message += payload_json;
  message += ']';
  return message;
}

std::string page_delivery(std::vector<QueuedPageCall> queued,
                          const std::function<bool(std::string_view event)>& listened) {
  std::size_t size = 2;
  for (const QueuedPageCall& q : queued) size += q.message.size() + 1;
  std::string delivery;
  delivery.reserve(size);
  for (const QueuedPageCall& q : queued) {
    if (!q.event.empty() && !listened(q.event)) continue;
    delivery += delivery.empty() ? '[' : ',';
    delivery += q.message;
  }
  if (!delivery.empty()) delivery += ']';
  return delivery;
}

std::vector<std::string_view> posted_calls(std::string_view body) {
  std::vector<std::string_view> calls;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    const std::string_view line = body.substr(0, end);
    if (!line.empty()) calls.push_back(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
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
