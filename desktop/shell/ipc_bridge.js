// The page side of the program's IPC, injected into the top frame of the program's pages before any
// page script runs. The shell calls this function with its settings (ipc_bridge_script.cpp):
//   key        the frame key of the document; only this bridge has it, and every call and poll
//              carries it
//   origins    the origins the bridge installs on, the program's own first ("vuru://localhost")
//   callPath   where calls are posted: one JSON call per line
//   pollPath   where the page polls for its deliveries: JSON arrays of replies [0, id, ok, value]
//              and events [1, event, payload]
//   probePath  where the page asks, when an answer is late, which calls the program took and how
//              many deliveries it answered: {"calls": last id, "deliveries": count}
//   stallMs    how late the program's answer to a call request (given at once) or to a probe may
//              be before the page is told that the window waits for the program; also how often
//              the page asks while calls wait for their replies
//   timeoutMs  how long a request may take before it is given up: a little above the program's
//              hold of a poll, so that only a request whose answer was lost runs out
// It defines window.__VURU_IPC__: invoke(cmd, args), listen(event, handler), unlisten(event, id).
// While the window waits for the program it dispatches "vuru-ipc-waiting" on window with detail
// true, and the same with false once answers come again.
//
// When WebKit's network process ends, the requests it held never settle. The page finds out by
// asking (a probe goes through the new network process WebKit starts for it): the calls of a lost
// call request that the program never took are sent again (the program runs each call once), and
// a poll whose delivery was lost is given up and asked again, so that the program sends it again.
(function installBridge(config) {
  "use strict";
  const { key, origins, callPath, pollPath, probePath, stallMs, timeoutMs } = config;
  // location.origin is "null" for a custom scheme; scheme and host name it all the same.
  if (!origins.includes(location.protocol + "//" + location.host)) return;
  if (window.__VURU_IPC__) return;
  const callUrl = origins[0] + callPath;
  const pollUrl = origins[0] + pollPath;
  const probeUrl = origins[0] + probePath;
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
  // The call request on its way ({ batch, abort, late, takenUpTo }), and the poll's ({ abort,
  // missing }: the deliveries taken when a probe first found one missing).
  let calling = null;
  let polled = null;
  let probing = false;
  let checkTimer = 0;
  let waiting = false;

  const setWaiting = (now) => {
    if (now === waiting) return;
    waiting = now;
    if (typeof window.dispatchEvent === "function" && typeof CustomEvent === "function") {
      window.dispatchEvent(new CustomEvent("vuru-ipc-waiting", { detail: now }));
    }
  };

  // Posts `body` and gives the answer's text. A request whose answer has not come after `limit`
  // ms is given up: when the network process ends, the request it held never settles. `abort`
  // gives it up sooner.
  const post = async (url, body, abort = new AbortController(), limit = timeoutMs) => {
    const timer = setTimeout(() => abort.abort(), limit);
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

  // Asks the program what it has: a call request sent before this and late by the answer was lost
  // (the program answers one at once), and so was a poll when the program had answered more
  // deliveries than came at two probes in a row (a large delivery may be on its way at one).
  const probe = async () => {
    if (probing) return;
    probing = true;
    const sentBefore = calling;
    const heldPoll = polled;
    const slow = setTimeout(() => setWaiting(true), stallMs);
    let state;
    try {
      state = JSON.parse(await post(probeUrl, key, new AbortController(), stallMs * 2));
    } catch (error) {
      // Unanswered or refused: the next check asks again.
      setWaiting(true);
      return;
    } finally {
      clearTimeout(slow);
      probing = false;
      arm();
    }
    // The program answers; a lost call request's calls are on their way again.
    if (sentBefore !== null && sentBefore === calling && sentBefore.late) {
      sentBefore.takenUpTo = Number(state.calls);
      sentBefore.abort.abort();
    } else {
      setWaiting(false);
    }
    if (heldPoll !== null && heldPoll === polled && Number(state.deliveries) > received) {
      if (heldPoll.missing === received) heldPoll.abort.abort();
      else heldPoll.missing = received;
    }
  };

  // While calls wait, the page asks every stallMs whether an answer went missing.
  const arm = () => {
    if (checkTimer !== 0 || (pending.size === 0 && calling === null)) return;
    checkTimer = setTimeout(() => {
      checkTimer = 0;
      if (pending.size > 0 || calling !== null) probe();
    }, stallMs);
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
  // program may never have seen them. A request lost with its network process sends again, first,
  // the calls the program never took. A request counts as late after stallMs and the time a large
  // body may take on its way (about 1 MB a second); one that carries calls sent again already
  // is never given up early, so that a slow upload is not sent over and over.
  const send = async () => {
    while (outgoing.length > 0) {
      const batch = outgoing.splice(0);
      const body = batch.map((c) => c.text).join("\n");
      const request = { batch, abort: new AbortController(), late: false, takenUpTo: null };
      calling = request;
      const late = setTimeout(() => {
        request.late = !batch.some((c) => c.resent);
        setWaiting(true);
        probe();
      }, stallMs + Math.floor(body.length / 1000));
      try {
        await post(callUrl, body, request.abort);
        setWaiting(false);
      } catch (error) {
        if (request.takenUpTo !== null) {
          const again = batch.filter((c) => c.id > request.takenUpTo && pending.has(c.id));
          for (const call of again) call.resent = true;
          outgoing.unshift(...again);
        } else {
          fail(batch, error);
        }
      } finally {
        clearTimeout(late);
        calling = null;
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
      const request = { abort: new AbortController(), missing: null };
      polled = request;
      try {
        delivery = JSON.parse(await post(pollUrl, key + "\n" + received, request.abort));
        if (!Array.isArray(delivery)) throw new Error("IPC delivery");
      } catch (error) {
        // A poll that ran out or was given up asks again at once; one that failed waits a moment first.
        if (!(error instanceof Error && error.message === NO_ANSWER)) {
          await new Promise((resume) => setTimeout(resume, RETRY_PAUSE_MS));
        }
        continue;
      } finally {
        polled = null;
      }
      if (delivery.length > 0) {
        received += 1;
        setWaiting(false);
      }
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
      arm();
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
