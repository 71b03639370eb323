#include "desktop/shell/ipc_bridge_script.hpp"

namespace vuru::desktop::shell {

std::string_view ipc_bridge_script() {
  static constexpr std::string_view kScript = R"js((() => {
  if (window.__VURU_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vuru;
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ id, cmd, payload: args === undefined ? {} : args }));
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
  return kScript;
}

}  // namespace vuru::desktop::shell
