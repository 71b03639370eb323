#!/usr/bin/env python3
"""Drives the client's real window through WebDriver (WebKitWebDriver connected to the test
client's remote inspector), for the window tests.

Elements are found by what the page shows or carries, never by a place on the screen:

    test=NAME        an element whose data-test attribute is NAME
    text=TEXT        the innermost shown element whose text is TEXT (text~=TEXT: holds TEXT)
    role=ROLE        an element of that role (button, link, textbox, switch, tab, dialog, ...);
    role=ROLE:NAME   ... whose accessible name (aria-label, else its text) is NAME
    label=TEXT       the field a label names: aria-label, <label for>, a wrapping <label>, or
                     the form item whose label reads TEXT
    css=SELECTOR     a CSS selector, for what has no better name
    A >> B           B searched inside the shown matches of A
    ...@N            the N-th shown match (from 1) instead of the first

Only shown elements match (a size, not hidden by CSS). Every action waits for its element with a
deadline and retries what a page still moving refuses (a click intercepted by a dialog fading out,
an element replaced by a re-render); nothing sleeps a fixed time.

As a module:

    from window_driver import Window
    w = Window.attach()            # VURU_WD_URL and VURU_WD_SESSION
    with w.step("sign in"):
        w.fill("label=用户名", "demo")
        w.click("role=button:登录")
        w.wait_shown("test=dashboard")

From a shell test (window_e2e_common.sh defines `wd` and `step`):

    wd click 'test=nav-toolbox'
    wd fill 'label=用户名' demo
    wd keys ctrl+a Enter
    wd wait 'text=登录成功'
    wd screenshot dashboard

A failure exits 1 with the step's name (VURU_WD_STEP), what was asked, the start of the page's
shown text, and a screenshot failure-<step>.png in VURU_E2E_ARTIFACTS_DIR.
"""

from __future__ import annotations

import base64
import contextlib
import json
import os
import re
import sys
import time
import urllib.error
import urllib.request

DEFAULT_TIMEOUT = float(os.environ.get("VURU_WD_TIMEOUT", "60"))
POLL = 0.1
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# The W3C key codes of named keys.
KEYS = {
    "enter": "\ue007", "return": "\ue007", "tab": "\ue004", "escape": "\ue00c", "esc": "\ue00c",
    "space": " ", "backspace": "\ue003", "delete": "\ue017", "home": "\ue011", "end": "\ue010",
    "pageup": "\ue00e", "pagedown": "\ue00f", "left": "\ue012", "up": "\ue013", "right": "\ue014",
    "down": "\ue015", "shift": "\ue008", "ctrl": "\ue009", "control": "\ue009", "alt": "\ue00a",
    "meta": "\ue03d", "comma": ",", "f12": "\ue03c",
}

# Finds the shown elements a locator part names, inside `scope` (the document when null).
FIND_SCRIPT = r"""
const [kind, value, scopeElement] = arguments;
const scope = scopeElement || document;
const shown = (e) => {
  if (!(e instanceof Element)) return false;
  const r = e.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  for (let a = e; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.display === 'none' || s.visibility === 'hidden' || s.visibility === 'collapse') return false;
    if (a === e && Number(s.opacity) === 0) return false;
  }
  return true;
};
const norm = (t) => (t || '').replace(/\s+/g, ' ').trim();
const all = (sel) => Array.from(scope.querySelectorAll(sel));
const textOf = (e) => norm(e.innerText !== undefined ? e.innerText : e.textContent);
const innermost = (list) => list.filter((e) => !list.some((o) => o !== e && e.contains(o)));
const implicit = {
  button: 'button, [role=button], input[type=button], input[type=submit]',
  link: 'a[href], [role=link]',
  textbox: 'input:not([type]), input[type=text], input[type=password], input[type=email], input[type=tel], input[type=search], input[type=url], input[type=number], textarea, [role=textbox]',
  checkbox: 'input[type=checkbox], [role=checkbox]',
  switch: '[role=switch]',
  tab: '[role=tab]',
  tablist: '[role=tablist]',
  dialog: '[role=dialog], dialog',
  menuitem: '[role=menuitem], [role=option]',
  row: 'tr, [role=row]',
  heading: 'h1, h2, h3, h4, h5, h6, [role=heading]',
};
const nameOf = (e) => norm(e.getAttribute('aria-label')) || norm(e.getAttribute('title')) ||
  (e.placeholder ? norm(e.placeholder) : '') || textOf(e);
const field = (e) => {
  if (!e) return null;
  if (e.matches('input, textarea, select, [contenteditable=true]')) return e;
  return e.querySelector('input:not([type=hidden]), textarea, select, [contenteditable=true]') || e;
};
let found = [];
if (kind === 'test') {
  found = all(`[data-test="${CSS.escape(value)}"]`);
} else if (kind === 'css') {
  found = all(value);
} else if (kind === 'text' || kind === 'text~') {
  const want = norm(value);
  const match = (e) => (kind === 'text' ? textOf(e) === want : textOf(e).includes(want));
  found = innermost(all('body *').filter((e) => shown(e) && match(e)));
} else if (kind === 'role') {
  const at = value.indexOf(':');
  const role = at < 0 ? value : value.slice(0, at);
  const name = at < 0 ? null : norm(value.slice(at + 1));
  const sel = implicit[role] || `[role="${CSS.escape(role)}"]`;
  found = all(sel).filter((e) => name === null || nameOf(e) === name);
} else if (kind === 'label') {
  const want = norm(value);
  for (const e of all('[aria-label]')) if (norm(e.getAttribute('aria-label')) === want) found.push(field(e));
  for (const l of all('label')) {
    if (textOf(l) !== want) continue;
    const target = l.htmlFor ? document.getElementById(l.htmlFor) : l.querySelector('input, textarea, select');
    if (target) found.push(target);
  }
  // Naive UI's form items: a label element beside the item's content.
  for (const l of all('.n-form-item-label, .n-form-item-label__text')) {
    if (norm(l.textContent).replace(/[:：*]\s*$/, '').replace(/^\*\s*/, '') !== want) continue;
    const item = l.closest('.n-form-item');
    const content = item && item.querySelector('.n-form-item-blank');
    if (content) found.push(field(content));
  }
  for (const e of all('[placeholder]')) if (norm(e.getAttribute('placeholder')) === want) found.push(e);
} else {
  throw new Error('unknown locator kind ' + kind);
}
return Array.from(new Set(found)).filter(shown);
"""

# The input, text area or editable element a located element is or holds.
FIELD_SCRIPT = r"""
const e = arguments[0];
if (e.matches('input, textarea, select, [contenteditable=true]')) return e;
return e.querySelector('input:not([type=hidden]), textarea, select, [contenteditable=true]') || e;
"""

# The page's shown text, for a failure's report.
PAGE_TEXT_SCRIPT = "return (document.body && document.body.innerText || '').replace(/\\n{2,}/g, '\\n').slice(0, 1500);"


class WindowError(Exception):
    reported = False  # a step's report, with the page's text and a screenshot


class Retry(Exception):
    """The page refused an action it will take once it settles."""


LOCATOR_KINDS = ("test", "text", "text~", "role", "label", "css")


def parse_locator(locator: str):
    """'a >> b@2' -> [(kind, value, index)]."""
    parts = []
    for part in locator.split(" >> "):
        part = part.strip()
        index = None
        m = re.search(r"@(\d+)$", part)
        if m:
            index = int(m.group(1))
            part = part[: m.start()]
        kind, sep, value = part.partition("=")
        if not sep or kind not in LOCATOR_KINDS or not value:
            raise WindowError(f"locator '{part}' is not one of test=, text=, text~=, role=, label=, css=")
        parts.append((kind, value, index))
    return parts


def key_sequence(words):
    """Words like 'Enter', 'ctrl+a', 'shift+Tab' -> W3C key actions (each chord pressed, released)."""
    actions = []
    for word in words:
        keys = []
        for name in word.split("+") if word != "+" else ["+"]:
            code = KEYS.get(name.lower(), name if len(name) == 1 else None)
            if code is None:
                raise WindowError(f"unknown key '{name}'")
            keys.append(code)
        actions += [{"type": "keyDown", "value": k} for k in keys]
        actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
    return actions


class Window:
    def __init__(self, url: str, session: str, artifacts: str | None = None):
        self.url = url.rstrip("/")
        self.session = session
        self.artifacts = artifacts or os.environ.get("VURU_E2E_ARTIFACTS_DIR") or os.getcwd()
        self.step_name = os.environ.get("VURU_WD_STEP", "")

    # --- the session ---

    @classmethod
    def attach(cls) -> "Window":
        url = os.environ.get("VURU_WD_URL")
        session = os.environ.get("VURU_WD_SESSION")
        if not url or not session:
            raise WindowError("VURU_WD_URL and VURU_WD_SESSION are not set (no WebDriver session)")
        return cls(url, session)

    @classmethod
    def start(cls, url: str, timeout: float = DEFAULT_TIMEOUT) -> "Window":
        """A new session on the driver at `url`, once the driver answers."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                value = _request("POST", url.rstrip("/") + "/session",
                                 {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}})
                return cls(url, value["sessionId"])
            except (OSError, WindowError) as e:
                last = e
                time.sleep(POLL)
        raise WindowError(f"no WebDriver session at {url}: {last}")

    def _call(self, method: str, path: str, body=None):
        return _request(method, f"{self.url}/session/{self.session}{path}", body)

    # --- steps and failures ---

    @contextlib.contextmanager
    def step(self, name: str):
        before = self.step_name
        self.step_name = name
        try:
            yield
        finally:
            self.step_name = before

    def fail(self, what: str):
        name = re.sub(r"[^A-Za-z0-9_.-]+", "-", self.step_name or "step").strip("-") or "step"
        shot = os.path.join(self.artifacts, f"failure-{name}.png")
        try:
            self.screenshot_to(shot)
        except Exception as e:  # the report matters more than the picture
            shot = f"(no screenshot: {e})"
        try:
            page = self.execute(PAGE_TEXT_SCRIPT)
        except Exception as e:
            page = f"(page text unavailable: {e})"
        error = WindowError(f"step \"{self.step_name}\": {what}\n--- the page shows ---\n{page}\n--- screenshot: {shot}")
        error.reported = True
        raise error

    # --- finding ---

    def execute(self, script: str, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find_all(self, locator: str):
        """The shown elements the locator names, now (no waiting), in the page's order."""
        scopes = [None]
        for kind, value, index in parse_locator(locator):
            found, seen = [], set()
            for scope in scopes:
                for element in self.execute(FIND_SCRIPT, kind, value, scope):
                    key = element.get(ELEMENT_KEY) if isinstance(element, dict) else repr(element)
                    if key not in seen:
                        seen.add(key)
                        found.append(element)
            scopes = found if index is None else found[index - 1: index]
            if not scopes:
                return []
        return scopes

    def find(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        found = self.wait_until(lambda: (self.find_all(locator) or [None])[0], f"{locator} to show", timeout)
        return found

    def wait_until(self, condition, what: str, timeout: float = DEFAULT_TIMEOUT):
        """Polls the condition until it gives a true value (returned) or the deadline passes."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                value = condition()
                if value:
                    return value
            except (Retry, WindowError) as e:
                last_error = e
            if time.monotonic() >= deadline:
                self.fail(f"timed out after {timeout:.0f} s waiting for {what}" + (f" ({last_error})" if last_error else ""))
            time.sleep(POLL)

    def wait_shown(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        return self.find(locator, timeout)

    def wait_gone(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        self.wait_until(lambda: not self.find_all(locator), f"{locator} to go", timeout)

    def count(self, locator: str) -> int:
        return len(self.find_all(locator))

    def text(self, locator: str, timeout: float = DEFAULT_TIMEOUT) -> str:
        element = self.find(locator, timeout)
        return self._call("GET", f"/element/{element[ELEMENT_KEY]}/text")

    # --- acting ---

    def _on_element(self, locator: str, action, what: str, timeout: float, field: bool = False):
        def attempt():
            found = self.find_all(locator)
            if not found:
                return None
            if field:
                # A component's wrapper stands for the input inside it.
                found = [self.execute(FIELD_SCRIPT, found[0])]
            if not isinstance(found[0], dict) or ELEMENT_KEY not in found[0]:
                raise WindowError(f"{locator} gave no element: {found[0]!r}")
            try:
                action(found[0][ELEMENT_KEY])
            except WindowError as e:
                text = str(e)
                if any(s in text for s in ("intercepted", "not interactable", "stale", "no such element", "obscured")):
                    raise Retry(text)
                raise
            return True

        self.wait_until(attempt, f"{what} {locator}", timeout)

    def click(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        """A real click (WebDriver's element click) at the element's middle, once it takes one."""
        self._on_element(locator, lambda e: self._call("POST", f"/element/{e}/click", {}), "a click on", timeout)

    def click_low(self, locator: str, inset: int, timeout: float = DEFAULT_TIMEOUT):
        """A real click in the element's middle column, `inset` pixels above its lower edge (where a
        click on a part of the element other than its middle lands)."""
        def press(element):
            height = self.execute("return arguments[0].getBoundingClientRect().height;", {ELEMENT_KEY: element})
            offset = int(height // 2) - inset
            if offset < 0:
                raise WindowError(f"{locator} is {height} px high, less than twice {inset} px")
            self._call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                          "actions": [{"type": "pointerMove", "origin": {ELEMENT_KEY: element},
                                                                       "x": 0, "y": offset, "duration": 0},
                                                                      {"type": "pointerDown", "button": 0},
                                                                      {"type": "pointerUp", "button": 0}]}]})
            self._call("DELETE", "/actions")

        self._on_element(locator, press, "a click low in", timeout)

    def wheel(self, locator: str, delta_x: int, delta_y: int, timeout: float = DEFAULT_TIMEOUT):
        """One turn of a real mouse wheel (WebDriver's wheel input) over the element's middle."""
        def turn(element):
            self._call("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                {"type": "scroll", "origin": {ELEMENT_KEY: element}, "x": 0, "y": 0,
                 "deltaX": delta_x, "deltaY": delta_y, "duration": 0}]}]})
            self._call("DELETE", "/actions")

        self._on_element(locator, turn, "a wheel turn over", timeout)

    def type(self, locator: str, text: str, timeout: float = DEFAULT_TIMEOUT):
        """Types the text into the element (focused first), key by key."""
        self._on_element(locator, lambda e: self._call("POST", f"/element/{e}/value", {"text": text}), "typing into",
                         timeout, field=True)

    def fill(self, locator: str, text: str, timeout: float = DEFAULT_TIMEOUT):
        """Replaces what the field holds: a click into it, Ctrl+A, then the text typed."""
        self.click(locator, timeout)
        self.keys("ctrl+a")
        self.type(locator, text, timeout)

    def keys(self, *words: str):
        """Keys pressed on the focused element: 'Enter', 'Tab', 'ctrl+a', 'shift+Tab', or text."""
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": key_sequence(words)}]})
        self._call("DELETE", "/actions")

    def send_text(self, text: str):
        """Types the text, key by key, into whatever has the focus."""
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._call("DELETE", "/actions")

    def wait_focused(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        """Until the keyboard focus is on the element or inside it."""
        script = "const a = document.activeElement; return Array.from(arguments).some((e) => e === a || e.contains(a));"
        self.wait_until(lambda: self.execute(script, *self.find_all(locator)), f"the focus in {locator}", timeout)

    def focus(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        """Gives the element the keyboard focus (as Tab would reach it) and waits until it has it."""
        element = self.find(locator, timeout)
        self.execute("arguments[0].focus();", element)
        self.wait_focused(locator, timeout)

    def scroll_into_view(self, locator: str, timeout: float = DEFAULT_TIMEOUT):
        element = self.find(locator, timeout)
        self.execute("arguments[0].scrollIntoView({block: 'center'});", element)

    # --- pictures ---

    def screenshot_to(self, path: str):
        # Two animation frames: what the page changed last is drawn.
        self._call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                                                         "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                                              "args": []})
        data = self._call("GET", "/screenshot")
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def screenshot(self, name: str):
        """The page as it is drawn now, in the artifacts folder as <name>.png."""
        os.makedirs(self.artifacts, exist_ok=True)
        self.screenshot_to(os.path.join(self.artifacts, f"{name}.png"))


def _request(method: str, url: str, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=120) as answer:
            payload = json.loads(answer.read() or b"{}")
    except urllib.error.HTTPError as e:
        try:
            payload = json.loads(e.read() or b"{}")
        except ValueError:
            raise WindowError(f"{method} {url}: HTTP {e.code}")
        value = payload.get("value", {})
        raise WindowError(f"{value.get('error', e.code)}: {value.get('message', '')}")
    return payload.get("value")


USAGE = """usage: window_driver.py <command> [arguments]
  session <driver url>           starts a session, prints its id
  end-session                    ends the session (one whose page went with its web process too)
  click <locator>                a real click on the element
  click-low <locator> <inset>    a real click in the element's middle column, inset px above its lower edge
  wheel <locator> <dx> <dy>      one real mouse-wheel turn over the element's middle
  fill <locator> <text>          replaces the field's text
  type <locator> <text>          types into the element
  keys <key>...                  keys on the focused element (Enter, Tab, ctrl+a, shift+Tab, F12, ...)
  send <text>                    the text typed on the focused element
  focus <locator>                gives the element the keyboard focus
  focused <locator> [seconds]    until the keyboard focus is on the element or inside it
  wait <locator> [seconds]       until the element shows
  gone <locator> [seconds]       until no such element shows
  until <script> [seconds]       until the page script returns a true value
  count <locator>                how many such elements show (now)
  text <locator>                 the element's shown text
  scroll <locator>               scrolls the element to the middle of the view
  screenshot <name>              <artifacts>/<name>.png
  page                           the start of the page's shown text
  eval <script> [argument]...    runs the script in the page, prints its JSON result"""


def main(argv) -> int:
    if len(argv) < 2:
        print(USAGE, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    try:
        if command == "session":
            print(Window.start(args[0]).session)
            return 0
        w = Window.attach()
        if command == "end-session":
            w._call("DELETE", "")
            return 0
    except WindowError as e:
        print(f"window_driver {command}: {e}", file=sys.stderr)
        return 1
    try:
        timeout = lambda n: float(args[n]) if len(args) > n else DEFAULT_TIMEOUT  # noqa: E731
        if command == "click":
            w.click(args[0])
        elif command == "click-low":
            w.click_low(args[0], int(args[1]))
        elif command == "wheel":
            w.wheel(args[0], int(args[1]), int(args[2]))
        elif command == "fill":
            w.fill(args[0], args[1])
        elif command == "type":
            w.type(args[0], args[1])
        elif command == "keys":
            w.keys(*args)
        elif command == "send":
            w.send_text(args[0])
        elif command == "focus":
            w.focus(args[0], timeout(1))
        elif command == "focused":
            w.wait_focused(args[0], timeout(1))
        elif command == "wait":
            w.wait_shown(args[0], timeout(1))
        elif command == "gone":
            w.wait_gone(args[0], timeout(1))
        elif command == "page":
            print(w.execute(PAGE_TEXT_SCRIPT))
        elif command == "until":
            w.wait_until(lambda: w.execute(args[0]), f"the page script {args[0]!r} to hold", timeout(1))
        elif command == "count":
            print(w.count(args[0]))
        elif command == "text":
            print(w.text(args[0]))
        elif command == "scroll":
            w.scroll_into_view(args[0])
        elif command == "screenshot":
            w.screenshot(args[0])
        elif command == "eval":
            print(json.dumps(w.execute(args[0], *args[1:]), ensure_ascii=False))
        else:
            print(USAGE, file=sys.stderr)
            return 2
    except WindowError as e:
        if not e.reported:
            try:
                w.fail(f"{command} {' '.join(args)}: {e}")
            except WindowError as reported:
                e = reported
        print(f"window_driver {command} {' '.join(args)}: {e}", file=sys.stderr)
        return 1
    except IndexError:
        print(USAGE, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
