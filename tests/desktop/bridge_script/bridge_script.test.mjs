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

// A page at `origin` whose fetch parks every request until the test answers it (or aborts it
// through its signal), and whose timers run only when the test runs them.
function page(origin = "vuru://localhost") {
  const requests = [];
  const timers = [];
  const channels = { created: 0 };
  const [protocol, host] = origin.split("//");
  // What the bridge told the page about waiting for the program, in order.
  const waits = [];
  const window = { dispatchEvent: (event) => waits.push(event.type === "vuru-ipc-waiting" ? event.detail : event.type) };
  let nextTimer = 1;
  const context = {
    window,
    location: { protocol, host },
    console,
    MessageChannel: class extends MessageChannel {
      constructor() {
        super();
        channels.created += 1;
      }
    },
    AbortController,
    CustomEvent,
    setTimeout: (fn, ms) => {
      const id = nextTimer++;
      timers.push({ id, fn, ms });
      return id;
    },
    clearTimeout: (id) => {
      const at = timers.findIndex((t) => t.id === id);
      if (at >= 0) timers.splice(at, 1);
    },
    fetch: (url, init) =>
      new Promise((resolve, reject) => {
        const request = {
          url,
          body: init.body,
          method: init.method,
          answer: (text = "") => resolve({ ok: true, status: 200, text: async () => text }),
          fail: (message) => reject(new TypeError(message)),
        };
        init.signal?.addEventListener("abort", () => {
          request.aborted = true;
          reject(new DOMException("The operation was aborted.", "AbortError"));
        });
        requests.push(request);
      }),
  };
  context.window = window;
  vm.createContext(context);
  vm.runInContext(script, context);
  // Runs the timers set for `ms` milliseconds that are pending now.
  const fire = (ms) => {
    for (const timer of timers.filter((t) => t.ms === ms)) {
      context.clearTimeout(timer.id);
      timer.fn();
    }
  };
  // The script installs on the global `window` object it is given.
  return { bridge: window.__VURU_IPC__, requests, timers, fire, channels, waits };
}

const settled = () => new Promise((resume) => setImmediate(resume));
const calls = (request) => request.body.split("\n").map((line) => JSON.parse(line));
const pending = (requests, path) => requests.filter((r) => r.url.endsWith(path) && !r.done && !r.aborted);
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
    // One poll, with the key and the number of deliveries taken (none yet).
    const polls = pending(requests, "/.ipc/poll");
    assert.equal(polls.length, 1);
    assert.equal(polls[0].body, KEY + "\n0");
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
    const { bridge, requests, fire } = page();
    const answered = bridge.invoke("x");
    await settled();
    const call = take(requests, "/.ipc/call");
    call.answer();
    take(requests, "/.ipc/poll").fail("Load failed");
    await settled();
    assert.equal(pending(requests, "/.ipc/poll").length, 0, "no poll before the pause");
    fire(1000);
    await settled();
    take(requests, "/.ipc/poll").answer("not json");
    await settled();
    assert.equal(pending(requests, "/.ipc/poll").length, 0, "no poll before the pause");
    fire(1000);
    await settled();
    take(requests, "/.ipc/poll").answer(JSON.stringify([[0, calls(call)[0].id, true, 7]]));
    assert.equal(await answered, 7);
  },

  async "the page's side of the channel is not the page's to call"() {
    const { bridge } = page();
    assert.deepEqual(Object.keys(bridge).sort(), ["invoke", "listen", "unlisten"]);
  },

  async "one message channel serves every turn between replies"() {
    const { bridge, requests, channels } = page();
    const order = [];
    const replies = [];
    for (let n = 0; n < 10; ++n) {
      replies.push(
        bridge.invoke("x", { n }).then(async (value) => {
          await null;
          order.push(value);
        }),
      );
    }
    await settled();
    const call = take(requests, "/.ipc/call");
    call.answer();
    take(requests, "/.ipc/poll").answer(JSON.stringify(calls(call).map((c) => [0, c.id, true, c.payload.n])));
    await Promise.all(replies);
    assert.deepEqual(order, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    assert.ok(channels.created <= 1, `${channels.created} channels made`);
  },

  // The network process ended with the poll held: the poll never settles by itself. It is given
  // up a little after the program's hold and asked again at once, saying how many deliveries
  // arrived, so that the program sends the lost one again. A call request that never settles
  // fails its calls with a clear error, and later calls still go.
  async "a poll or call whose answer was lost is given up, and the page hears from the program again"() {
    const { bridge, requests, fire, timers } = page();
    const first = bridge.invoke("first");
    await settled();
    const firstCall = take(requests, "/.ipc/call");
    firstCall.answer();
    const lostPoll = take(requests, "/.ipc/poll");
    assert.equal(lostPoll.body, KEY + "\n0");
    const limits = [...new Set(timers.map((t) => t.ms))].sort((a, b) => a - b);
    assert.deepEqual(limits, [2000, 30000], "the poll's time-out, a little above the program's 25 s hold, and the check of a waiting call");
    fire(30000);
    await settled();
    assert.ok(lostPoll.aborted, "the lost poll was given up");
    const again = take(requests, "/.ipc/poll");
    assert.equal(again.body, KEY + "\n0", "asked again at once, nothing taken yet");
    again.answer(JSON.stringify([[0, calls(firstCall)[0].id, true, "first"]]));
    assert.equal(await first, "first");
    await settled();
    assert.equal(take(requests, "/.ipc/poll").body, KEY + "\n1");

    const hung = bridge.invoke("hung");
    await settled();
    take(requests, "/.ipc/call");
    fire(30000);
    await assert.rejects(hung, (reason) => typeof reason === "string" && /桌面客户端没有回应/.test(reason));
    const later = bridge.invoke("later");
    await settled();
    const laterCall = take(requests, "/.ipc/call");
    assert.equal(calls(laterCall)[0].cmd, "later");
  },
};

// The network process ended with a call request on its way: the program answers call requests at
// once, so one still unanswered after a moment is looked into. The page says it waits, asks the
// program which calls it took, sends again those it never took (in their order, before later
// calls) and leaves the others to their replies.
tests["a call request lost with its network process sends again the calls the program never took"] = async () => {
  const { bridge, requests, fire, waits } = page();
  const answers = ["a", "b", "c"].map((cmd) => bridge.invoke(cmd));
  await settled();
  const lost = take(requests, "/.ipc/call");
  const [a, b, c] = calls(lost);
  const later = bridge.invoke("d");
  fire(2000);
  await settled();
  assert.deepEqual(waits, [true], "the page hears that the window waits");
  const probe = take(requests, "/.ipc/probe");
  assert.equal(probe.body, KEY);
  // The program took a, whose request's answer was lost.
  probe.answer(JSON.stringify({ calls: a.id, deliveries: 0 }));
  await settled();
  assert.ok(lost.aborted, "the lost request was given up");
  const again = take(requests, "/.ipc/call");
  assert.deepEqual(calls(again).map((call) => call.cmd), ["b", "c", "d"]);
  assert.deepEqual(calls(again).map((call) => call.id), [b.id, c.id, calls(again)[2].id]);
  // A request that carries calls sent again is not given up early (a slow upload would otherwise
  // go over and over).
  fire(2000);
  await settled();
  take(requests, "/.ipc/probe").answer(JSON.stringify({ calls: a.id, deliveries: 0 }));
  await settled();
  assert.ok(!again.aborted, "the calls sent again are waited for");
  again.answer();
  await settled();
  assert.deepEqual(waits, [true, false], "answers flow again");
  take(requests, "/.ipc/poll").answer(JSON.stringify(
    [a, b, c, calls(again)[2]].map((call) => [0, call.id, true, call.cmd]),
  ));
  assert.deepEqual(await Promise.all([...answers, later]), ["a", "b", "c", "d"]);
};

// The network process ended with the poll held, and the program answered it into the void: while
// calls wait, the page asks every moment, hears twice of a delivery it never got, and polls again
// at once, saying what it took, so that the program sends it again; it is taken once.
tests["a delivery lost with the poll is asked for again while calls wait"] = async () => {
  const { bridge, requests, fire, waits } = page();
  const answer = bridge.invoke("x");
  await settled();
  const call = take(requests, "/.ipc/call");
  call.answer();
  const lostPoll = take(requests, "/.ipc/poll");
  await settled();
  // Nothing lost yet: the probe says so and the poll stays.
  fire(2000);
  await settled();
  take(requests, "/.ipc/probe").answer(JSON.stringify({ calls: calls(call)[0].id, deliveries: 0 }));
  await settled();
  assert.ok(!lostPoll.aborted, "a poll still held is kept");
  // The delivery went into the lost poll; at the first probe it may still be on its way.
  for (const probes of [1, 2]) {
    fire(2000);
    await settled();
    take(requests, "/.ipc/probe").answer(JSON.stringify({ calls: calls(call)[0].id, deliveries: 1 }));
    await settled();
    assert.equal(lostPoll.aborted === true, probes === 2, `the lost poll given up after ${probes} probes`);
  }
  const again = take(requests, "/.ipc/poll");
  assert.equal(again.body, KEY + "\n0", "asked again at once, nothing taken yet");
  again.answer(JSON.stringify([[0, calls(call)[0].id, true, "x"]]));
  assert.equal(await answer, "x");
  assert.deepEqual(requests.filter((r) => r.url.endsWith("/.ipc/call")).length, 1, "the call went once");
  assert.deepEqual(waits, [], "the window never waited for long");
  // No call waits: the page asks nothing more.
  await settled();
  fire(2000);
  await settled();
  assert.equal(pending(requests, "/.ipc/probe").length, 0);
};

// The program does not answer (its thread is busy): the page says it waits until it answers.
tests["a program that does not answer is waited for, said once"] = async () => {
  const { bridge, requests, fire, waits } = page();
  bridge.invoke("x");
  await settled();
  const call = take(requests, "/.ipc/call");
  fire(2000);
  await settled();
  const probe = take(requests, "/.ipc/probe");
  fire(4000);
  await settled();
  assert.ok(probe.aborted, "the unanswered probe is given up");
  assert.deepEqual(waits, [true]);
  call.answer();
  await settled();
  assert.deepEqual(waits, [true, false]);
  assert.equal(pending(requests, "/.ipc/call").length, 0, "a call request answered is not sent again");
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
