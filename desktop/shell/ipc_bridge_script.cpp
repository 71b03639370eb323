#include "desktop/shell/ipc_bridge_script.hpp"

#include "platform/secure_random.hpp"


#include <array>
#include <cstdio>
#include <cstdlib>

namespace vuru::desktop::shell {

namespace {

std::string js_string(std::string_view text) {
  // The texts here are origins, the call address and hexadecimal keys; anything else is left out.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Without the key any frame could call every command, so there is no weaker fallback.
std::string new_frame_key() { return platform::random_hex_token(16); }

std::string ipc_bridge_script(std::string_view frame_key, std::string_view app_origin, std::string_view dev_origin) {
  static constexpr std::string_view kHead = R"js((() => {
  const key = )js";
  static constexpr std::string_view kCalls = R"js(;
  const calls = )js";
  static constexpr std::string_view kEvents = R"js(;
  const events = )js";
  static constexpr std::string_view kOrigins = R"js(;
  const origins = [)js";
  static constexpr std::string_view kScript = R"js(];
  // location.origin is "null" for a custom scheme; scheme and host name it all the same.
  if (!origins.includes(location.protocol + "//" + location.host)) return;
  if (window.__VURU_IPC__) return;
  const Post = XMLHttpRequest;
  const unavailable = "桌面客户端通道不可用";
  const handlers = new Map();
  let nextId = 1;
  // Posts text to the shell; `onanswer` gets the answer's JSON, `onfail` runs when there is none.
  const post = (url, text, onanswer, onfail) => {
    const request = new Post();
    request.open("POST", url);
    request.onload = () => {
      let answer;
      try {
        if (request.status !== 200) throw new Error(unavailable);
        answer = JSON.parse(request.responseText);
      } catch (error) {
        return onfail();
      }
      onanswer(answer);
    };
    request.onerror = onfail;
    request.send(text);
  };
  // A call's post is answered with its reply, {"ok", "value"}.
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    try {
      post(calls, JSON.stringify({ id, cmd, payload: args === undefined ? {} : args, key }),
        (reply) => (reply.ok ? resolve(reply.value) : reject(reply.value)), () => reject(unavailable));
    } catch (error) {
      reject(String(error));
    }
  });
  const emit = (event, payload) => {
    for (const { event: name, handler } of Array.from(handlers.values())) {
      if (name !== event) continue;
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  // One poll is always out: the shell holds it until there are events, answers it with them as
  // [event, payload] entries, and the next poll goes out at once (a second later after a failure).
  // The first goes out once the page has loaded, as a request open before then would hold up the
  // end of the page's load; the shell keeps the events until then.
  const poll = () => post(events, key, (entries) => {
    for (const [event, payload] of entries) emit(event, payload);
    poll();
  }, () => setTimeout(poll, 1000));
  window.addEventListener("load", () => setTimeout(poll, 0), { once: true });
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
  };
  Object.defineProperty(window, "__VURU_IPC__", { value: Object.freeze(bridge), writable: false, configurable: false });
})();)js";
  std::string origins = js_string(app_origin);
  if (!dev_origin.empty()) origins += "," + js_string(dev_origin);
  const std::string origin(app_origin);
  return std::string(kHead) + js_string(frame_key) + std::string(kCalls) + js_string(origin + std::string(kIpcCallPath)) +
         std::string(kEvents) + js_string(origin + std::string(kIpcEventsPath)) + std::string(kOrigins) + origins +
         std::string(kScript);
}

}  // namespace vuru::desktop::shell
