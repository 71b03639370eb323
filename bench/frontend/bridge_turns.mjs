// Whether the page bridge's turns get dearer over the page's life. When several replies come in one
// delivery, the bridge lets a full turn of the event loop pass after each one it settles, so that
// what awaited it runs before the next message. A bridge that made a message channel per turn and
// never closed it slowed down as they piled up (in WebKit 5.7 ms a turn at first, 36.6 ms after
// 2,000). This runs 5,000 turns of the bridge against a stand-in of the program's scheme that
// answers at once: 500 rounds of 11 calls made together, whose 11 replies come in one delivery
// (10 turns). It prints the time per turn of the first and of the last thousand, and their ratio.
// Run: node bench/frontend/bridge_turns.mjs [print_bridge_script program]
//   without a program, the bridge is desktop/shell/ipc_bridge.js; with one (a build's
//   tests/vuru_print_bridge_script), the bridge that program prints, to compare another build's.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import vm from "node:vm";

const SETTINGS = {
  key: "00112233445566778899aabbccddeeff",
  origins: ["vuru://localhost"],
  callPath: "/.ipc/call",
  pollPath: "/.ipc/poll",
  timeoutMs: 30000,
};
const CALLS_PER_ROUND = 11;
const ROUNDS = 500;
const TURNS_PER_ROUND = CALLS_PER_ROUND - 1;
const MEASURED_TURNS = 1000;

const script = process.argv[2]
  ? execFileSync(process.argv[2], { encoding: "utf8" })
  : `${readFileSync(new URL("../../desktop/shell/ipc_bridge.js", import.meta.url), "utf8")}(${JSON.stringify(SETTINGS)});`;

// The program's side: a call request is taken at once and its replies wait for the poll; a poll
// is held until there are replies for it.
const replies = [];
let heldPoll = null;
const answer = (text) => ({ ok: true, status: 200, text: async () => text });
const givePoll = () => {
  if (heldPoll === null || replies.length === 0) return;
  const resolve = heldPoll;
  heldPoll = null;
  resolve(answer(JSON.stringify(replies.splice(0))));
};
const fetch = (url, init) =>
  new Promise((resolve) => {
    if (url.endsWith(SETTINGS.pollPath)) {
      heldPoll = resolve;
      givePoll();
      return;
    }
    for (const line of init.body.split("\n")) {
      const call = JSON.parse(line);
      replies.push([0, call.id, true, call.payload.n]);
    }
    resolve(answer(""));
    givePoll();
  });

const window = {};
const context = { window, location: { protocol: "vuru:", host: "localhost" }, console, MessageChannel, AbortController, setTimeout, clearTimeout, fetch };
vm.createContext(context);
vm.runInContext(script, context);
const bridge = window.__VURU_IPC__;

const perRound = [];
for (let round = 0; round < ROUNDS; ++round) {
  const start = performance.now();
  const calls = [];
  for (let n = 0; n < CALLS_PER_ROUND; ++n) calls.push(bridge.invoke("bench", { n }));
  await Promise.all(calls);
  perRound.push(performance.now() - start);
}

const roundsMeasured = MEASURED_TURNS / TURNS_PER_ROUND;
const perTurn = (rounds) => rounds.reduce((sum, ms) => sum + ms, 0) / (rounds.length * TURNS_PER_ROUND);
const first = perTurn(perRound.slice(0, roundsMeasured));
const last = perTurn(perRound.slice(-roundsMeasured));
console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
console.log(`${ROUNDS * TURNS_PER_ROUND} turns of ${process.argv[2] ? process.argv[2] : "desktop/shell/ipc_bridge.js"}`);
console.log(`first ${MEASURED_TURNS} turns: ${(first * 1000).toFixed(1)} us a turn`);
console.log(`last ${MEASURED_TURNS} turns:  ${(last * 1000).toFixed(1)} us a turn`);
console.log(`last / first: ${(last / first).toFixed(2)}`);
// The bridge's message channel keeps the loop alive.
process.exit(0);
