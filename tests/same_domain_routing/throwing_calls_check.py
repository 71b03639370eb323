#!/usr/bin/env python3
"""Fails when the routing proxy's or the PAC server's sources use a call form that throws on
outside input or on a peer's doing, outside a try: the value() of a result or optional, the
std::sto* conversions, at(), Asio socket and acceptor calls without their error_code argument, the
insertion of a field into a Beast message (a name or value over 65,533 bytes throws), a throw
expression, a rethrow outside a try, or a coroutine spawned with a completion that is
neither `detached` nor the proxy's logging handler.

The check reads one statement form per line, so a call split over lines is not seen; the sources
keep such calls on one line. A line that must keep a flagged form says why with a trailing
`// cannot throw: <reason>`.

Usage: throwing_calls_check.py <source root>
"""
import pathlib
import re
import sys

FILES = ["core/same_domain_routing/*.cpp", "core/same_domain_routing/*.hpp", "core/local_routing/pac.hpp",
         "core/local_routing/pac_*.cpp"]

SOCKET = r"(?:\bsocket(?:\(\))?|\bacceptor)"
FORMS = [
    (re.compile(r"(?<!\bec)(?<!_ec)(?<!\bfield)\.value\(\)"), "value() throws when there is none"),
    (re.compile(r"\bstd::sto(?:i|l|ll|ul|ull|f|d|ld)\("), "std::sto* throws on bad text"),
    (re.compile(r"\.at\("), "at() throws out of range"),
    (re.compile(r"\b(?:remote|local)_endpoint\(\)"), "the endpoint query without error_code throws"),
    (re.compile(SOCKET + r"\.(?:close|cancel|listen|release)\(\)"), "the socket call without error_code throws"),
    (re.compile(SOCKET + r"\.(?:open|bind|connect|shutdown|set_option|non_blocking|listen)\([^,;]*\);"),
     "the socket call without error_code throws"),
    (re.compile(r"\bthrow\b"), "a throw expression"),
    (re.compile(r"\.(?:insert|set)\([^;]*,"), "a Beast field insertion throws for a name or value over 65,533 bytes"),
]
SPAWN_COMPLETIONS = re.compile(r",\s*(?:asio::detached|log_task_failure)\s*\)\s*;\s*$")


def strip_comment(line):
    at = line.find("//")
    return line if at < 0 else line[:at]


def check(path, text):
    faults = []
    lines = text.split("\n")
    for number, raw in enumerate(lines, 1):
        if "// cannot throw:" in raw:
            continue
        code = strip_comment(raw)
        for form, why in FORMS:
            if form.search(code):
                faults.append(f"{path}:{number}: {why}: {raw.strip()}")
        if "std::rethrow_exception" in code:
            previous = next((l.strip() for l in reversed(lines[: number - 1]) if l.strip()), "")
            if previous != "try {":
                faults.append(f"{path}:{number}: a rethrow outside a try: {raw.strip()}")
    # Every co_spawn statement, joined over its lines, ends with an accepted completion.
    for match in re.finditer(r"\bco_spawn\(", text):
        end = text.find(";", match.start())
        statement = re.sub(r"\s+", " ", text[match.start(): end + 1])
        if not SPAWN_COMPLETIONS.search(statement):
            number = text.count("\n", 0, match.start()) + 1
            faults.append(f"{path}:{number}: a spawn whose completion may rethrow: {statement}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1])
    faults = []
    seen = 0
    for pattern in FILES:
        for path in sorted(root.glob(pattern)):
            seen += 1
            faults += check(path.relative_to(root), path.read_text(encoding="utf-8"))
    if seen == 0:
        print("no source found under", root)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
