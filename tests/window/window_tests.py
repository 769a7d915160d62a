#!/usr/bin/env python3
"""Real-window tests: the program's own window driven by WebKitWebDriver,
against the stand-in service and a game folder in a temporary home.

Run through webdriver_test.sh, which brings the display, the session bus and
the home folder:

  webdriver_test.sh PROGRAM BUILD_DIR ARTEFACT_DIR SITE_URL TEST
"""

import argparse
import gzip
import json
import os
import re
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixture import Window  # noqa: E402

KEY_ID = "brk_0123456789abcdef"
SECRET = "stand-in-secret-0123456789"
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "test", "fixtures", "Brokerly.lua")
TOP_CMAKELISTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")

TESTS = {}


def test(function):
    TESTS[function.__name__] = function
    return function


def program_version():
    """The version from the project line of the top CMakeLists.txt, the one place it is written."""
    with open(TOP_CMAKELISTS, encoding="utf-8") as f:
        return re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s: expected %r, got %r" % (what, expected, actual))


def sample_text():
    with open(SAMPLE, encoding="utf-8") as f:
        return f.read()


def scan_lua(realm, faction, ts, data, region="US"):
    return (
        "\t\t{\n"
        "\t\t\t[\"realm\"] = %s,\n"
        "\t\t\t[\"faction\"] = \"%s\",\n"
        "\t\t\t[\"region\"] = \"%s\",\n"
        "\t\t\t[\"ts\"] = %d,\n"
        "\t\t\t[\"build\"] = \"1.16.0 (54321)\",\n"
        "\t\t\t[\"addon\"] = \"2.4.1\",\n"
        "\t\t\t[\"data\"] = \"%s\",\n"
        "\t\t},\n") % (json.dumps(realm), faction, region, ts, data)


def saved_variables_with(scans):
    """The sample SavedVariables file with its scans replaced by these (each
    (realm, faction, ts, data)), as the game writes it."""
    text = sample_text()
    start = text.index('\t["scans"] = {\n') + len('\t["scans"] = {\n')
    end = text.index('\t},\n\t["ledger"]')
    return text[:start] + "".join(scan_lua(*scan) for scan in scans) + text[end:]


def scan_bodies(requests):
    """The upload_scan documents the stand-in received, in order."""
    return [json.loads(gzip.decompress(r["body"]).decode("utf-8")) for r in requests]


def check_signed_with(requests, key_id, what):
    for r in requests:
        check(r["verified"], "%s: the stand-in could not verify a request: %s" % (what, r["verify_error"]))
        check_equal(w_header(r, "x-brk-key"), key_id, "%s: signing key" % what)


def w_header(request, name):
    for key, value in request["headers"]:
        if key.lower() == name:
            return value
    return None


def fill(session, element_id, text):
    field = session.by_id(element_id)
    field.clear()
    field.type(text)


def serve_tables(standin):
    """The market list and the one price table the sample's scans ask for."""
    standin.set_route("GET /v1/markets", {"status": 200, "body": json.dumps(MARKETS)})
    standin.set_route("GET /v1/pricetable/us.forever", {"status": 200, "body": US_TABLE})


def approve_pairing(standin):
    """The next Connect is approved at once, with the paired key."""
    standin.set_pairing(decision="approve", keyId=PAIRED_KEY, secret=PAIRED_SECRET, start={"interval": 1})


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
        check_equal(s.text_of("#version").strip(), "v" + program_version(), "version in the header")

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

        # The desktop session start is the autostart entry, changed at once.
        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.brokerly.sync.desktop")
        check(not os.path.exists(entry), "an autostart entry before the box was checked")
        click_until(s, "autostart", autostart_checked, "the autostart box checked")
        w.wait_for_log("starts with the desktop session")
        check(os.path.exists(entry), "no autostart entry after the box was checked")
        click_until(s, "autostart", lambda s: not autostart_checked(s), "the autostart box cleared")
        w.wait_for_log("no longer starts with the desktop session")
        check(not os.path.exists(entry), "the autostart entry stayed after the box was cleared")

        w.screenshot("window.png")


# Scans of the upload tests: realm, faction, time, listings.
FIRST_SCANS = [
    ("Stormreaver", "Alliance", 1765000000, "2589:20:1500:1800:1;2592:5:0:900:0"),
    ("Quel'Thalas & \"Co\"", "Horde", 1765003600, "2770:3:700:0:1"),
]
LATER_SCAN = ("Stormreaver", "Horde", 1765007200, "2589:1:1400:1400:1")
REFUSED_SCAN = ("Stormreaver", "Alliance", 1765010800, "2592:2:0:800:0")


@test
def upload(args):
    """The upload engine in the window: every new scan once at start-up, one
    more after the game rewrites the file, and a refused key explained."""
    with Window(args, "upload") as w:
        w.standin.set_key(KEY_ID, SECRET)
        w.game.write(saved_variables_with(FIRST_SCANS))
        # A settings file from before the secret was protected still loads.
        w.write_settings(keyId=KEY_ID, secret=SECRET, savedVariablesPath=w.game.saved_variables)
        w.open()

        w.wait_for_log("watching " + w.game.saved_variables)
        uploads = w.wait_for_requests("/v1/upload", len(FIRST_SCANS), what="the start-up uploads")
        check_signed_with(uploads, KEY_ID, "start-up uploads")
        bodies = scan_bodies(uploads)
        check_equal([(b["realm"], b["faction"], b["observedAt"]) for b in bodies],
                    [(realm, faction.lower(), ts) for realm, faction, ts, _ in FIRST_SCANS], "scans sent at start-up")
        check_equal(bodies[0]["auctions"], [[2589, 20, 1500, 1800, 1], [2592, 5, 0, 900, 0]], "listings of the first scan")
        check_equal((bodies[0]["game"], bodies[0]["region"]), ("forever", "us"), "game and market of the first scan")
        w.wait_for_log("uploaded Stormreaver Alliance: 2 listings")
        w.wait_for_text("#status", "last check")

        # The game saves: a new file renamed over the old one.
        time.sleep(1)
        w.game.write(saved_variables_with(FIRST_SCANS + [LATER_SCAN]))
        written = time.monotonic()
        uploads = w.wait_for_requests("/v1/upload", len(FIRST_SCANS) + 1, what="the upload after the file changed")
        delay = time.monotonic() - written
        print("new scan reached the stand-in %.1fs after the file was replaced" % delay)
        check(delay >= 1.5, "the change was reported before the watcher's two quiet seconds (%.1fs)" % delay)
        time.sleep(4)
        uploads = w.standin.requests("/v1/upload")
        check_equal(len(uploads), len(FIRST_SCANS) + 1, "uploads after one change of the file")
        check_signed_with(uploads[-1:], KEY_ID, "upload after the change")
        check_equal(scan_bodies(uploads[-1:])[0]["observedAt"], LATER_SCAN[2], "the scan sent after the change")

        # The service stops taking the key.
        w.standin.set_route("POST /v1/upload", {"status": 401, "body": json.dumps({"error": "unknown or revoked key"})})
        w.game.write(saved_variables_with(FIRST_SCANS + [LATER_SCAN, REFUSED_SCAN]))
        shown = w.wait_for_text("#status", "Upload refused:")
        check("Upload refused: This key id is unknown or has been revoked. Create a new key on 127.0.0.1/account "
              "and paste it here. Press Test key after fixing it." in shown, "the problem box explains the refusal: %r" % shown)
        w.wait_for_log("upload key rejected: unknown or revoked key")
        check(not key_folded(w.session), "the key section opens for a refused key")
        w.screenshot("refused.png")


PAIRED_KEY = "brk_paired0123456789"
PAIRED_SECRET = "paired-secret_9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4"
MARKETS = {"markets": [{"id": "us.forever", "game": "forever"}, {"id": "us.classic-era", "game": "classic-era"}]}
US_TABLE = "BRK1|us/forever|1765000000|x\n2589:1500\n2592:910\n"


def lua_dump(source, data_file):
    script = os.path.join(source, "tests", "pricetables", "dump_data.lua")
    done = subprocess.run(["lua5.1", script, data_file], capture_output=True, text=True, timeout=30)
    check(done.returncode == 0, "lua5.1 could not load %s: %s" % (data_file, done.stderr))
    return done.stdout


@test
def connect(args):
    """Connecting with one button, then uploads under the new key, then the
    price tables written into the addon and read by Lua 5.1."""
    with Window(args, "connect") as w:
        w.game.write(saved_variables_with(FIRST_SCANS))
        # Only the file is chosen yet; the key comes from the account.
        w.write_settings(savedVariablesPath=w.game.saved_variables)
        approve_pairing(w.standin)
        serve_tables(w.standin)
        s = w.open()

        s.by_id("connect").click()
        shown = w.wait_for_text("#connectStatus", "Connected as key " + PAIRED_KEY + ".", timeout=30)
        check("Sync is watching the game file" in shown, "the connect status says sync is watching: %r" % shown)
        w.wait_for_log("connected: upload key %s received from 127.0.0.1" % PAIRED_KEY)
        opened = w.opened_urls()
        check(len(opened) == 1 and re.fullmatch(re.escape(w.site_url) + r"/connect/[A-Z0-9]{8}", opened[0]),
              "the approval page opened in the browser: %r" % opened)

        saved = w.read_settings()
        check_equal(saved["keyId"], PAIRED_KEY, "stored key id")
        check(saved["secret"].startswith("brk-protected:v1:"), "the new secret is stored protected")
        check(PAIRED_SECRET not in open(w.settings_file, encoding="utf-8").read(), "the plain secret is not in settings.json")
        page = s.execute(
            "return [document.documentElement.outerHTML,"
            " Array.from(document.querySelectorAll('input')).map((i) => i.value).join('\\n'),"
            " JSON.stringify(Object.entries(localStorage))].join('\\n');")
        check(PAIRED_SECRET not in page, "the secret reached the page")

        uploads = w.wait_for_requests("/v1/upload", len(FIRST_SCANS), what="uploads under the new key")
        check_signed_with(uploads, PAIRED_KEY, "uploads after connecting")

        # A press while the start-up refresh runs is dropped: wait for it.
        w.wait_for_text("#tableStatus", "(startup)", timeout=30)
        s.by_id("refreshTables").click()
        shown = w.wait_for_text("#tableStatus", "(manual)", timeout=30)
        check("2 prices across 1 market(s) written to" in shown and w.game.data_file in shown,
              "the table status names the prices and the file: %r" % shown)
        w.wait_for_log("price tables updated: 2 prices, 1 market(s)")
        dump = lua_dump(args.source, w.game.data_file)
        for line in ['BrokerlyData["us/forever"]["count"] = 2', 'BrokerlyData["us/forever"]["updated"] = 1765000000',
                     'BrokerlyData["us/forever"]["text"] = "2589:1500;2592:910\\n"']:
            check(line in dump.splitlines(), "%r in the data file as Lua reads it:\n%s" % (line, dump))
        check("classic-era" not in dump, "only the markets of the Game setting are written")
        w.screenshot("connected.png")


CONNECT_PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service", "connect_proxy.py")


def tunnels(record):
    try:
        with open(record, encoding="utf-8") as f:
            return [json.loads(entry) for entry in f]
    except FileNotFoundError:
        return []


@test
def proxy(args):
    """Started with https_proxy naming a proxy, the program pairs, uploads
    and refreshes through it: every connection to the service is a tunnel
    the proxy opened."""
    record = os.path.join(args.work, "proxy", "connects.jsonl")
    os.makedirs(os.path.dirname(record), exist_ok=True)
    tunnel = subprocess.Popen([sys.executable, CONNECT_PROXY, "--record", record],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    saved = {name: os.environ.get(name) for name in ("https_proxy", "no_proxy", "NO_PROXY")}
    try:
        line = tunnel.stdout.readline().decode()
        check(line.startswith("READY "), "the test proxy did not start: %r" % line)
        # The driver's own requests are plain http to localhost, which
        # https_proxy leaves alone; the program inherits it from the driver.
        os.environ["https_proxy"] = "http://127.0.0.1:%d" % int(line.split()[1])
        for name in ("no_proxy", "NO_PROXY"):
            os.environ.pop(name, None)
        with Window(args, "proxy") as w:
            approve_pairing(w.standin)
            serve_tables(w.standin)
            w.game.write(saved_variables_with(FIRST_SCANS))
            w.write_settings(savedVariablesPath=w.game.saved_variables)
            s = w.open()

            s.by_id("connect").click()
            w.wait_for_text("#connectStatus", "Connected as key " + PAIRED_KEY + ".", timeout=30)
            check(tunnels(record), "pairing went through the proxy")
            uploads = w.wait_for_requests("/v1/upload", len(FIRST_SCANS), what="the uploads through the proxy")
            check_signed_with(uploads, PAIRED_KEY, "uploads through the proxy")
            w.wait_for_text("#tableStatus", "(startup)", timeout=30)
            s.by_id("refreshTables").click()
            w.wait_for_text("#tableStatus", "(manual)", timeout=30)
            w.wait_for_log("price tables updated: 2 prices, 1 market(s)")

            # Connections are kept and reused, so there may be fewer tunnels
            # than requests; each is to the service.
            connects = tunnels(record)
            target = "127.0.0.1:%d" % w.standin.port
            check(connects and all(c["method"] == "CONNECT" and c["target"] == target for c in connects),
                  "the proxy tunnelled only to the service: %r" % connects)
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        tunnel.stdin.close()
        tunnel.wait(10)
        tunnel.stdout.close()


# The window's default size and a wide one; the top line must fit both.
SIZES = [(560, 720), (1280, 800)]
# The window's smallest width and its default one.
NARROW_WIDTHS = [440, 560]


def size_window(session, width, height):
    """Resizes the window and waits until the page has the new width."""
    session.call("POST", "/window/rect", {"width": width, "height": height})
    session.wait_until(lambda: session.execute("return window.innerWidth;") <= width, 10, "the window at %d px" % width)


def nothing_cut(session):
    """Elements whose text runs past their box or out of the window, which
    the user would see cut, and the page itself when it scrolls sideways."""
    return session.execute(
        "const texts = '#overview, #overview *, h1, h2, label, button, summary, .hint, .status-line, .status-area,"
        " .outcome, .key-summary, .key-summary *, #log li';"
        "const width = document.documentElement.clientWidth;"
        "const cut = Array.from(document.querySelectorAll(texts)).filter((e) => {"
        "  if (e.offsetParent === null) return false;"
        "  const box = e.getBoundingClientRect();"
        "  return e.scrollWidth > e.clientWidth + 1 || box.left < -1 || box.right > width + 1; })"
        ".map((e) => (e.id || e.className || e.tagName) + ': ' + e.textContent.trim().slice(0, 60));"
        "if (document.documentElement.scrollWidth > width + 1) cut.push('the page scrolls sideways');"
        "return cut;")


def screenshots(w, name):
    """The window at each size, checked for cut text, then back at the default size."""
    for width, height in SIZES:
        size_window(w.session, width, height)
        check_equal(nothing_cut(w.session), [], "text cut at %d px in %s" % (width, name))
        w.screenshot("%s-%dx%d.png" % (name, width, height))
    size_window(w.session, *SIZES[0])


@test
def status_line(args):
    """The line at the top of the window: what a first start asks for, what
    Connect leaves there, and a failed refresh that keeps the last good
    tables in view."""
    with Window(args, "status_line") as w:
        w.game.write(saved_variables_with(FIRST_SCANS))
        approve_pairing(w.standin)
        serve_tables(w.standin)
        s = w.open()

        w.wait_for_text("#overview", "Not connected yet: press Connect")
        check_equal(s.find("#overview").attribute("data-tone"), "neutral", "tone of the first start")
        screenshots(w, "first-start")

        # The file first, then the key from the account.
        fill(s, "path", w.game.saved_variables)
        s.by_id("save").click()
        w.wait_for_log("settings saved")
        w.wait_for_text("#formOutcome", "settings saved")
        s.by_id("connect").click()
        tail = "…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua"
        w.wait_for_text("#overview", "Connected as key %s and watching %s" % (PAIRED_KEY, tail), timeout=30)
        # The line is redrawn as the upload goes on, so it is read in one step, never held as an element.
        check_equal(s.execute("return document.querySelector('#overview .path-tail').title;"), w.game.saved_variables,
                    "the whole path on hover")
        check_equal(s.by_id("path").attribute("title"), w.game.saved_variables, "the whole path in the field's tooltip")
        check(s.execute("const p = document.getElementById('path'); return p.scrollLeft + p.clientWidth >= p.scrollWidth - 1;"),
              "the path field shows the end of the path")
        w.wait_for_requests("/v1/upload", len(FIRST_SCANS), what="uploads under the new key")
        w.wait_for_text("#overview", "last upload just now", timeout=30)
        w.wait_for_text("#overview", "price tables just now", timeout=30)
        check_equal(s.find("#overview").attribute("data-tone"), "ok", "tone when connected")
        check_equal(s.execute("return document.getElementById('formOutcome').textContent;"), "",
                    "the outcome of the save before Connect, gone once Connect saved")
        screenshots(w, "connected")

        w.standin.set_route("GET /v1/markets", {"status": 503, "body": json.dumps({"error": "down for maintenance"})})
        w.wait_for_text("#tableStatus", "(startup)", timeout=30)
        s.by_id("refreshTables").click()
        shown = w.wait_for_text(
            "#overview", "The price tables could not be updated; the tables in the game are still those from", timeout=30)
        check("The site is having trouble; press Update price tables now again in a few minutes. (HTTP status 503" in shown,
              "the plain sentence and its next step come before the library's words: %r" % shown)
        check("Connected as key " + PAIRED_KEY in shown, "what still holds stays in the top line: %r" % shown)
        check_equal(s.find("#overview").attribute("data-tone"), "err", "tone after a failed refresh")
        w.wait_for_text("#tablesOutcome", "price tables: ")
        table = s.text_of("#tableStatus")
        check("(startup)" in table and "could not be updated" in table,
              "the last good tables line stays above the failure: %r" % table)
        screenshots(w, "failure")


def click_until(session, element_id, done, what):
    """Clicks the element until `done(session)` answers true: a refresh may
    still be growing the line at the top, which moves the element from
    under a click aimed at where it was."""
    def reached():
        if done(session):
            return True
        session.by_id(element_id).click()
        return False

    session.wait_until(reached, 10, what)


def open_key_section(session):
    click_until(session, "connectAgain", lambda s: not key_folded(s), "the key section opened by Connect again")


def autostart_checked(session):
    return session.execute("return document.getElementById('autostart').checked;")


@test
def kept_key(args):
    """A malformed key id typed after Connect is not saved: the paired key
    and its secret stay and keep signing, the rest of the form is saved, and
    the page says why the key was kept."""
    with Window(args, "kept_key") as w:
        w.game.write(saved_variables_with(FIRST_SCANS))
        w.write_settings(savedVariablesPath=w.game.saved_variables)
        approve_pairing(w.standin)
        s = w.open()
        s.by_id("connect").click()
        w.wait_for_text("#connectStatus", "Connected as key " + PAIRED_KEY + ".", timeout=30)
        w.wait_for_requests("/v1/upload", len(FIRST_SCANS), what="uploads under the paired key")
        paired = w.read_settings()

        typo = "brk_Paired0123456789"
        # The key section folds once a key is stored; the user opens it to type one.
        open_key_section(s)
        s.execute("document.querySelector('#manualKey').open = true;")
        fill(s, "keyId", typo)
        s.execute("const r = document.getElementById('region'); r.value = 'eu'; r.dispatchEvent(new Event('change'));")
        s.by_id("save").click()
        why = ("The key id was not saved, so the stored key %s stays. The key id should be brk_ followed by 16 lowercase "
               "letters and digits; \"%s\" is not." % (PAIRED_KEY, typo))
        w.wait_for_log("settings saved, but: " + why)
        w.wait_for_text("#status", why)

        saved = w.read_settings()
        check_equal((saved["keyId"], saved["secret"]), (paired["keyId"], paired["secret"]), "the stored key and secret")
        check_equal(saved["region"], "eu", "the region saved beside the kept key")
        check_equal(s.by_id("keyId").attribute("value") or s.execute("return document.getElementById('keyId').value;"),
                    typo, "the typo left in its field to mend")
        w.wait_for_text("#overview", "Connected as key " + PAIRED_KEY)

        time.sleep(1)
        w.game.write(saved_variables_with(FIRST_SCANS + [LATER_SCAN]))
        uploads = w.wait_for_requests("/v1/upload", len(FIRST_SCANS) + 1, timeout=30, what="the upload after the save")
        check_signed_with(uploads[-1:], PAIRED_KEY, "the upload after the refused key id")
        w.screenshot("kept-key.png")


def primary_buttons(session):
    return session.execute("return Array.from(document.querySelectorAll('button.primary')).map((b) => b.id);")


def key_folded(session):
    return session.execute("return !document.getElementById('keySummary').hidden;")


def open_disclosures(session):
    """Opens the closed groups, so their content is checked for cut text too."""
    session.execute("for (const d of document.querySelectorAll('details')) d.open = true;")


@test
def layout(args):
    """The window at its narrowest, default and wide sizes: no text cut, one
    primary button for the state, the key section folded after pairing, the
    log beside the form when the window is wide, and a busy button that
    keeps the keyboard's place."""
    with Window(args, "layout") as w:
        w.game.write(saved_variables_with(FIRST_SCANS))
        approve_pairing(w.standin)
        serve_tables(w.standin)
        s = w.open()
        w.wait_for_text("#overview", "Not connected yet: press Connect")

        check_equal(primary_buttons(s), ["connect"], "primary button before pairing")
        check(not key_folded(s), "the key section is open before pairing")
        open_disclosures(s)
        for width in NARROW_WIDTHS:
            size_window(s, width, 720)
            check_equal(nothing_cut(s), [], "text cut at %d px on the first start" % width)
        size_window(s, *SIZES[0])
        s.execute("document.getElementById('manualKey').open = false;")

        fill(s, "path", w.game.saved_variables)
        s.by_id("save").click()
        w.wait_for_log("settings saved")
        s.by_id("connect").click()
        w.wait_for_text("#connectStatus", "Connected as key " + PAIRED_KEY + ".", timeout=30)
        w.wait_for_text("#tableStatus", "(startup)", timeout=30)

        check(key_folded(s), "the key section is folded after pairing")
        check_equal(s.text_of("#keySummary").strip(), "Connected as %s · Connect again" % PAIRED_KEY, "the folded line")
        check(not s.by_id("keyId").displayed(), "the key id field is hidden while folded")
        check_equal(primary_buttons(s), ["save"], "primary button after pairing")
        w.wait_for_log("price tables updated")
        for width in NARROW_WIDTHS:
            size_window(s, width, 720)
            check_equal(nothing_cut(s), [], "text cut at %d px when connected" % width)
            # The page scrolls the field on its resize event, which may come
            # a frame after the new width shows.
            s.wait_until(lambda: s.execute("const p = document.getElementById('path');"
                                           " return p.scrollLeft + p.clientWidth >= p.scrollWidth - 1;"),
                         5, "the path field to show the end of the path at %d px" % width)
            w.screenshot("connected-details-open-%dx720.png" % width)

        size_window(s, 1280, 800)
        place = s.execute(
            "const form = document.querySelector('.form-column').getBoundingClientRect();"
            "const log = document.getElementById('log').getBoundingClientRect();"
            "return {formRight: form.right, logLeft: log.left, logTop: log.top, logBottom: log.bottom,"
            " height: window.innerHeight};")
        check(place["logLeft"] >= place["formRight"], "the log beside the form at 1280 px: %r" % place)
        check(0 <= place["logTop"] < place["height"], "the log in view at 1280 px: %r" % place)
        check_equal(nothing_cut(s), [], "text cut at 1280 px")
        w.screenshot("wide-details-open.png")

        # A button pressed from the keyboard keeps the focus while busy and after.
        s.execute("document.getElementById('refreshTables').focus();")
        s.keys("enter")
        w.wait_for_text("#tableStatus", "(manual)", timeout=30)
        check_equal(s.execute("return document.activeElement.id;"), "refreshTables", "the focus after a busy button")

        # Connect again opens the section for pairing anew.
        s.by_id("connectAgain").click()
        check(not key_folded(s), "Connect again opens the key section")
        check_equal(s.execute("return document.activeElement.id;"), "connect", "the focus after Connect again")
        check_equal(primary_buttons(s), ["connect"], "primary button when pairing anew")


GAME_RUNNING = "the game is running: type /reload to load them"


@test
def game_running(args):
    """While a game client runs from the watched file's flavour folder, the
    top line and the price-table status remind that new tables need a
    /reload; once it has ended, the next refresh says nothing more."""
    with Window(args, "game_running") as w:
        w.game.write(saved_variables_with(FIRST_SCANS))
        w.write_settings(keyId=KEY_ID, secret=SECRET, savedVariablesPath=w.game.saved_variables)
        serve_tables(w.standin)
        s = w.open()
        w.wait_for_text("#tableStatus", "(startup)", timeout=30)
        check(GAME_RUNNING not in s.text_of("#overview"), "no reminder while no client runs")

        # A client as Wine shows it: the command line starts with the program's path.
        client = subprocess.Popen([os.path.join(w.game.game_dir, "Wow.exe"), "120"], executable="/bin/sleep")
        try:
            s.by_id("refreshTables").click()
            w.wait_for_text("#tableStatus", GAME_RUNNING, timeout=30)
            w.wait_for_text("#overview", GAME_RUNNING, timeout=30)
            w.screenshot("game-running.png")
        finally:
            client.kill()
            client.wait()

        s.by_id("refreshTables").click()
        s.wait_until(lambda: GAME_RUNNING not in s.text_of("#tableStatus") and GAME_RUNNING not in s.text_of("#overview"),
                     30, "the reminder gone once the client ended")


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
