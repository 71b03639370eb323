// Runs the page bridge the shell injects in a bare script context with a stand-in of the scheme's
// requests, and checks what the page relies on: calls reach the shell in the order they were made,
// a failed request fails its own calls only, a reply's awaiting code runs before the events that
// came after it, and a poll that fails is asked again.
// Usage: node bridge_script.test.mjs <print_bridge_script program>
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import vm from "node:vm";

const KEY = "00112233445566778899aabbccddeeff";
const script = execFileSync(process.argv[2], { encoding: "utf8" });

// A page at `origin` whose fetch parks every request until the test answers it.
function page(origin = "vuru://localhost") {
  const requests = [];
  const timers = [];
  const [protocol, host] = origin.split("//");
  const window = {};
  const context = {
    window,
    location: { protocol, host },
    console,
    MessageChannel,
    setTimeout: (fn) => timers.push(fn),
    fetch: (url, init) =>
      new Promise((resolve, reject) => {
        requests.push({
          url,
          body: init.body,
          method: init.method,
          answer: (text = "") => resolve({ ok: true, status: 200, text: async () => text }),
          fail: (message) => reject(new TypeError(message)),
        });
      }),
  };
  context.window = window;
  vm.createContext(context);
  vm.runInContext(script, context);
  // The script installs on the global `window` object it is given.
  return { bridge: window.__VURU_IPC__, requests, timers };
}

const settled = () => new Promise((resume) => setImmediate(resume));
const calls = (request) => request.body.split("\n").map((line) => JSON.parse(line));
const pending = (requests, path) => requests.filter((r) => r.url.endsWith(path) && !r.done);
function take(requests, path) {
  const found = pending(requests, path)[0];
  assert.ok(found, `a ${path} request`);
  found.done = true;
  return found;
}

const tests = {
  async "installs only on the program's own origin"() {
    assert.equal(page("https://example.com").bridge, undefined);
    assert.equal(page("vuru://localhost.evil").bridge, undefined);
    assert.ok(page().bridge);
  },

  async "calls go out in their order, one request at a time, each with the key"() {
    const { bridge, requests } = page();
    bridge.invoke("a", { n: 1 });
    bridge.invoke("b");
    await settled();
    const first = take(requests, "/.ipc/call");
    assert.equal(first.method, "POST");
    assert.deepEqual(calls(first).map((c) => [c.cmd, c.key]), [["a", KEY], ["b", KEY]]);
    assert.deepEqual(calls(first)[1].payload, {});
    bridge.invoke("c");
    bridge.invoke("d", { text: "line\nbreak" });
    await settled();
    assert.equal(pending(requests, "/.ipc/call").length, 0, "the next calls wait for the first request");
    first.answer();
    await settled();
    const second = take(requests, "/.ipc/call");
    assert.deepEqual(calls(second).map((c) => c.cmd), ["c", "d"]);
    assert.equal(calls(second)[1].payload.text, "line\nbreak");
    // One poll, with the key as its whole body.
    const polls = pending(requests, "/.ipc/poll");
    assert.equal(polls.length, 1);
    assert.equal(polls[0].body, KEY);
  },

  async "a failed request fails its own calls, and later calls still go"() {
    const { bridge, requests } = page();
    const lost = bridge.invoke("lost");
    await settled();
    take(requests, "/.ipc/call").fail("Load failed");
    await assert.rejects(lost, /Load failed/);
    const later = bridge.invoke("later");
    await settled();
    const request = take(requests, "/.ipc/call");
    assert.equal(calls(request)[0].cmd, "later");
    request.answer();
    take(requests, "/.ipc/poll").answer(JSON.stringify([[0, calls(request)[0].id, true, "ok"]]));
    assert.equal(await later, "ok");
  },

  async "a reply's awaiting code runs before the events delivered after it"() {
    const { bridge, requests } = page();
    const seen = [];
    const listening = bridge.listen("changed", (event) => seen.push(`event ${event.payload.n}`));
    await settled();
    const listen = take(requests, "/.ipc/call");
    listen.answer();
    take(requests, "/.ipc/poll").answer(JSON.stringify([[0, calls(listen)[0].id, true, null]]));
    await listening;
    const list = (async () => {
      const value = await bridge.invoke("list");
      await null;
      seen.push(`list ${value.length}`);
    })();
    await settled();
    const call = take(requests, "/.ipc/call");
    call.answer();
    await settled();
    take(requests, "/.ipc/poll").answer(
      JSON.stringify([[1, "changed", { n: 1 }], [0, calls(call)[0].id, true, [1, 2]], [1, "changed", { n: 2 }], [1, "other", {}]]),
    );
    await list;
    await settled();
    assert.deepEqual(seen, ["event 1", "list 2", "event 2"]);
    assert.equal(pending(requests, "/.ipc/poll").length, 1, "the page polls again");
  },

  async "a refused reply rejects with the shell's value, and an unknown id changes nothing"() {
    const { bridge, requests } = page();
    const refused = bridge.invoke("x");
    await settled();
    const call = take(requests, "/.ipc/call");
    call.answer();
    take(requests, "/.ipc/poll").answer(JSON.stringify([[0, 999, true, "stray"], [0, calls(call)[0].id, false, { code: "E" }]]));
    await assert.rejects(refused, (value) => value.code === "E");
  },

  async "a failed or unreadable poll is asked again after a pause"() {
    const { bridge, requests, timers } = page();
    const answered = bridge.invoke("x");
    await settled();
    const call = take(requests, "/.ipc/call");
    call.answer();
    take(requests, "/.ipc/poll").fail("Load failed");
    await settled();
    assert.equal(pending(requests, "/.ipc/poll").length, 0, "no poll before the pause");
    assert.equal(timers.length, 1);
    timers.shift()();
    await settled();
    take(requests, "/.ipc/poll").answer("not json");
    await settled();
    timers.shift()();
    await settled();
    take(requests, "/.ipc/poll").answer(JSON.stringify([[0, calls(call)[0].id, true, 7]]));
    assert.equal(await answered, 7);
  },
};

let failed = 0;
for (const [name, run] of Object.entries(tests)) {
  try {
    await run();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAIL ${name}\n${error.stack}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
