// The page side of the program's IPC, injected into the top frame of the program's pages before any
// page script runs. The shell calls this function with its settings (ipc_bridge_script.cpp):
//   key        the frame key of the document; only this bridge has it, and every call and poll
//              carries it
//   origins    the origins the bridge installs on, the program's own first ("vuru://localhost")
//   callPath   where calls are posted: one JSON call per line
//   pollPath   where the page polls for its deliveries: JSON arrays of replies [0, id, ok, value]
//              and events [1, event, payload]
//   timeoutMs  how long a request may take before it is given up: a little above the program's
//              hold of a poll, so that only a request whose answer was lost runs out
// It defines window.__VURU_IPC__: invoke(cmd, args), listen(event, handler), unlisten(event, id).
(function installBridge(config) {
  "use strict";
  const { key, origins, callPath, pollPath, timeoutMs } = config;
  // location.origin is "null" for a custom scheme; scheme and host name it all the same.
  if (!origins.includes(location.protocol + "//" + location.host)) return;
  if (window.__VURU_IPC__) return;
  const callUrl = origins[0] + callPath;
  const pollUrl = origins[0] + pollPath;
  const NO_ANSWER = "桌面客户端没有回应，本次操作的结果无法送达，请重试";
  const RETRY_PAUSE_MS = 1000;
  const pending = new Map();
  const handlers = new Map();
  const outgoing = [];
  let nextId = 1;
  let sending = false;
  let polling = false;
  // The deliveries taken so far; each poll tells the program, which sends a lost one again.
  let received = 0;

  // Posts `body` and gives the answer's text. A request whose answer has not come after
  // timeoutMs is given up: when the network process ends, the request it held never settles.
  const post = async (url, body) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const response = await fetch(url, { method: "POST", body, cache: "no-store", signal: abort.signal });
      if (!response.ok) throw new Error("IPC " + response.status);
      return await response.text();
    } catch (error) {
      throw abort.signal.aborted ? new Error(NO_ANSWER) : error;
    } finally {
      clearTimeout(timer);
    }
  };

  const fail = (batch, error) => {
    const reason = error instanceof Error && error.message === NO_ANSWER ? NO_ANSWER : String(error);
    for (const { id } of batch) {
      const call = pending.get(id);
      if (!call) continue;
      pending.delete(id);
      call.reject(reason);
    }
  };

  // One call request at a time, so that the shell takes the calls in the order they were made;
  // the calls of one turn go together. A request that failed or ran out fails its own calls: the
  // program may never have seen them.
  const send = async () => {
    while (outgoing.length > 0) {
      const batch = outgoing.splice(0);
      try {
        await post(callUrl, batch.map((c) => c.text).join("\n"));
      } catch (error) {
        fail(batch, error);
      }
    }
    sending = false;
  };

  // A full turn of the event loop, without a timer's clamping: whatever a settled call runs next
  // has run before the next message is handed on. One channel serves every turn; its messages
  // come back in the order they were posted.
  const turns = new MessageChannel();
  const resumers = [];
  turns.port1.onmessage = () => resumers.shift()();
  const turn = () =>
    new Promise((resume) => {
      resumers.push(resume);
      turns.port2.postMessage(0);
    });

  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  };

  const emit = (event, payload) => {
    for (const { event: name, handler } of Array.from(handlers.values())) {
      if (name !== event) continue;
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const poll = async () => {
    for (;;) {
      let delivery;
      try {
        delivery = JSON.parse(await post(pollUrl, key + "\n" + received));
        if (!Array.isArray(delivery)) throw new Error("IPC delivery");
      } catch (error) {
        // A poll that ran out asks again at once; one that failed waits a moment first.
        if (!(error instanceof Error && error.message === NO_ANSWER)) {
          await new Promise((resume) => setTimeout(resume, RETRY_PAUSE_MS));
        }
        continue;
      }
      if (delivery.length > 0) received += 1;
      for (let i = 0; i < delivery.length; ++i) {
        const message = delivery[i];
        if (message[0] === 0) {
          settle(message[1], message[2], message[3]);
          if (i + 1 < delivery.length) await turn();
        } else {
          emit(message[1], message[2]);
        }
      }
    }
  };

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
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
  };
  Object.defineProperty(window, "__VURU_IPC__", { value: Object.freeze(bridge), writable: false, configurable: false });
})
