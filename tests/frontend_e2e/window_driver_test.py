#!/usr/bin/env python3
"""What window_driver.py reads from a test without a window: locators and keys."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import WindowError, key_sequence, parse_locator  # noqa: E402


class LocatorTest(unittest.TestCase):
    def test_parts_and_indexes(self):
        cases = [
            ("test=login-submit", [("test", "login-submit", None)]),
            ("role=button:经 Vuru 公网", [("role", "button:经 Vuru 公网", None)]),
            ("test=side-nav >> role=link:项目", [("test", "side-nav", None), ("role", "link:项目", None)]),
            ("css=[data-capture]@2 >> css=td@1", [("css", "[data-capture]", 2), ("css", "td", 1)]),
            ("text~=POST@1", [("text~", "POST", 1)]),
            # An equals sign inside the value stays there.
            ("css=[aria-checked=false]", [("css", "[aria-checked=false]", None)]),
        ]
        for locator, parts in cases:
            with self.subTest(locator=locator):
                self.assertEqual(parse_locator(locator), parts)

    def test_refused(self):
        for locator in ["login-submit", "id=x", "test=", "xpath=//a", "test=a >> "]:
            with self.subTest(locator=locator):
                with self.assertRaises(WindowError):
                    parse_locator(locator)


class KeysTest(unittest.TestCase):
    def test_chords_press_and_release_in_order(self):
        self.assertEqual(key_sequence(["ctrl+a"]), [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "a"},
            {"type": "keyUp", "value": "a"}, {"type": "keyUp", "value": "\ue009"}])
        self.assertEqual([a["value"] for a in key_sequence(["Enter", "shift+Tab", "ctrl+comma", "F12"])],
                         ["\ue007", "\ue007", "\ue008", "\ue004", "\ue004", "\ue008", "\ue009", ",", ",", "\ue009",
                          "\ue03c", "\ue03c"])

    def test_unknown_key(self):
        with self.assertRaises(WindowError):
            key_sequence(["ctrl+nosuchkey"])


if __name__ == "__main__":
    unittest.main()
