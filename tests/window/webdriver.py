"""A small W3C WebDriver client for WebKitWebDriver, standard library only.

Every call has a deadline: the HTTP request itself times out, and waits poll
against a clock. Failures raise WebDriverError with the driver's own message.
"""

import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# Keys of the WebDriver key table (W3C WebDriver, "Keyboard actions").
KEYS = {
    "enter": "\ue007",
    "tab": "\ue004",
    "control": "\ue009",
    "shift": "\ue008",
    "f5": "\ue035",
    "backspace": "\ue003",
}


class WebDriverError(Exception):
    pass


class WaitTimeout(AssertionError):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what, interval=0.1):
    """Calls condition() until it answers something true, and answers that.
    After `timeout` seconds raises WaitTimeout naming `what` and the last
    value seen, so a failure says what it was waiting for."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = condition()
        except WebDriverError as error:
            last = "error: %s" % error
        else:
            if last:
                return last
        if time.monotonic() >= deadline:
            raise WaitTimeout("waited %.0fs for %s; last seen: %r" % (timeout, what, last))
        time.sleep(interval)


class Driver:
    """WebKitWebDriver on a port of its own, its output kept in a log file."""

    def __init__(self, log_path, executable="WebKitWebDriver", start_timeout=20):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            [executable, "--port=%d" % self.port],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until(self._ready, start_timeout, "WebKitWebDriver to answer /status")
        except Exception:
            self.stop()
            raise

    def _ready(self):
        if self.process.poll() is not None:
            raise WebDriverError("WebKitWebDriver exited with status %d" % self.process.returncode)
        try:
            return request(self.url + "/status", "GET", None, 2)["value"].get("ready", False)
        except (OSError, WebDriverError):
            return False

    def session(self, capabilities, timeout=60):
        answer = request(self.url + "/session", "POST", {"capabilities": {"alwaysMatch": capabilities}}, timeout)
        return Session(self, answer["value"]["sessionId"])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.log.close()


def request(url, method, body, timeout):
    data = None if body is None else json.dumps(body).encode("utf-8")
    req = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(req, timeout=timeout) as response:
            text = response.read()
    except urllib.error.HTTPError as error:
        text = error.read()
        try:
            value = json.loads(text.decode("utf-8"))["value"]
            message = "%s: %s" % (value.get("error"), value.get("message"))
        except (ValueError, KeyError, TypeError, AttributeError):
            message = text[:300]
        raise WebDriverError("%s %s -> HTTP %d: %s" % (method, url, error.code, message)) from None
    except (urllib.error.URLError, socket.timeout, TimeoutError) as error:
        raise WebDriverError("%s %s: %s" % (method, url, error)) from None
    return json.loads(text.decode("utf-8")) if text else {}


class Element:
    def __init__(self, session, element_id, description):
        self.session = session
        self.id = element_id
        self.description = description

    def _call(self, method, suffix, body=None):
        return self.session.call(method, "/element/%s%s" % (self.id, suffix), body)

    def click(self):
        self._call("POST", "/click", {})

    def clear(self):
        self._call("POST", "/clear", {})

    def type(self, text):
        self._call("POST", "/value", {"text": text})

    def text(self):
        return self._call("GET", "/text")

    def prop(self, name):
        return self._call("GET", "/property/%s" % name)

    def attribute(self, name):
        return self._call("GET", "/attribute/%s" % name)

    def enabled(self):
        return self._call("GET", "/enabled")

    def displayed(self):
        return self._call("GET", "/displayed")

    def __repr__(self):
        return "<element %s>" % self.description


class Session:
    def __init__(self, driver, session_id, timeout=30):
        self.driver = driver
        self.id = session_id
        self.timeout = timeout
        self.call("POST", "/timeouts", {"script": int(timeout * 1000), "pageLoad": int(timeout * 1000), "implicit": 0})

    def call(self, method, suffix, body=None, timeout=None):
        url = "%s/session/%s%s" % (self.driver.url, self.id, suffix)
        return request(url, method, body, timeout or self.timeout).get("value")

    # Finding elements. find() fails at once; wait_for() waits for the
    # element to appear.
    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY], css)

    def find_all(self, css):
        values = self.call("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT_KEY], css) for v in values]

    def by_id(self, element_id):
        return self.find("#" + element_id)

    def wait_for(self, css, timeout=15):
        return wait_until(lambda: self.find_all(css) and self.find(css), timeout, "an element %s" % css)

    def text_of(self, css):
        return self.find(css).text()

    def execute(self, script, *args):
        """Runs the body of a function in the page; `arguments` holds args."""
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs the body of a function whose last argument is the callback
        that ends it with a value."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def keys(self, *sequence):
        """Presses keys on whatever has the focus: each item is a key name of
        KEYS or a text, and "control+r"-style chords hold the first key."""
        actions = []
        for item in sequence:
            parts = item.split("+") if "+" in item and len(item) > 1 else [item]
            codes = [KEYS.get(p.lower(), p) for p in parts]
            for code in codes:
                actions.append({"type": "keyDown", "value": code})
            for code in reversed(codes):
                actions.append({"type": "keyUp", "value": code})
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.call("DELETE", "/actions")

    def screenshot(self, path):
        """Saves what the window shows as a PNG file."""
        png = base64.b64decode(self.call("GET", "/screenshot"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)
        return path

    def wait_until(self, condition, timeout, what):
        return wait_until(condition, timeout, what)

    def close(self):
        try:
            request("%s/session/%s" % (self.driver.url, self.id), "DELETE", None, 15)
        except WebDriverError:
            pass
