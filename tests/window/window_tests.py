#!/usr/bin/env python3
"""Real-window tests: the program's own window driven by WebKitWebDriver,
against the stand-in service and a game folder in a temporary home.

Run through webdriver_test.sh, which brings the display, the session bus and
the home folder:

  webdriver_test.sh PROGRAM BUILD_DIR ARTEFACT_DIR SITE_URL TEST
"""

import argparse
import os
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixture import Window  # noqa: E402

KEY_ID = "brk_0123456789abcdef"
SECRET = "stand-in-secret-0123456789"
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "test", "fixtures", "Brokerly.lua")

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s: expected %r, got %r" % (what, expected, actual))


def sample_text():
    with open(SAMPLE, encoding="utf-8") as f:
        return f.read()


def fill(session, element_id, text):
    field = session.by_id(element_id)
    field.clear()
    field.type(text)


@test
def form(args):
    """The window a new user sees: the four sections, the form, Save and
    start, Test key, and the log."""
    with Window(args, "form") as w:
        w.standin.set_key(KEY_ID, SECRET)
        w.game.write(sample_text())
        s = w.open()

        headings = s.execute("return Array.from(document.querySelectorAll('h2')).map((h) => h.textContent.trim());")
        for section in ["Upload key", "Game client", "Price tables", "Status"]:
            check(any(h.lower() == section.lower() for h in headings), "no section %r among %r" % (section, headings))
        # A first start has no key: the status area asks for one.
        w.wait_for_text("#status", "Enter the upload key id (brk_ and 16 letters and digits), then save.")
        check_equal(s.text_of("#version").strip(), "v0.2.27", "version in the header")

        # The key fields are in the closed "Enter a key by hand" group.
        s.find("#manualKey summary").click()
        fill(s, "keyId", KEY_ID)
        fill(s, "secret", SECRET)
        fill(s, "path", w.game.saved_variables)

        # The reload keys leave the page and what is typed in it alone.
        s.execute("window.brokerlyTestMarker = 1;")
        for chord in ["f5", "control+r", "control+shift+r"]:
            s.keys(chord)
        time.sleep(1)
        check_equal(s.execute("return window.brokerlyTestMarker;"), 1, "page state after the reload keys")
        check_equal(s.by_id("path").prop("value"), w.game.saved_variables, "path field after the reload keys")

        s.by_id("save").click()
        w.wait_for_log("settings saved")
        w.wait_for_log("watching " + w.game.saved_variables)

        saved = w.read_settings()
        check_equal(saved["keyId"], KEY_ID, "stored key id")
        check_equal(saved["savedVariablesPath"], w.game.saved_variables, "stored path")
        check(saved["secret"].startswith("brk-protected:v1:"), "the secret is stored protected")
        check(SECRET not in open(w.settings_file, encoding="utf-8").read(), "the plain secret is not in settings.json")

        s.by_id("testKey").click()
        w.wait_for_text("#status", "Key accepted")
        line = w.wait_for_log("accepted; clock within")
        check("key " + KEY_ID in line, "the key test's log line names the key: %r" % line)
        checks = w.standin.requests("/v1/upload/check")
        check(checks and all(r["verified"] for r in checks), "the key test reached the stand-in signed with the key")

        w.screenshot("window.png")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--site-url", required=True)
    parser.add_argument("tests", nargs="*", default=None)
    args = parser.parse_args()

    names = args.tests or list(TESTS)
    failed = []
    for name in names:
        started = time.monotonic()
        try:
            TESTS[name](args)
        except Exception:
            failed.append(name)
            print("FAIL %s (%.1fs)" % (name, time.monotonic() - started))
            traceback.print_exc()
            print("artefacts: %s" % os.path.join(args.artefacts, name))
        else:
            print("ok   %s (%.1fs)" % (name, time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
