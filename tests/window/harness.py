"""Window test harness: drive the real client window through real input
(xdotool) and read it through the accessibility bus (pyatspi), as a user and
a screen reader would.

Run a test file with the runner, which gives it an X display of its own and a
private session bus:

    tests/window/run-window-test tests/window/my_test.py

A test file is a plain unittest module:

    import re, unittest
    import harness

    class Search(unittest.TestCase):
        def test_typing_filters_the_list(self):
            with harness.launch("--scene", "wide") as app:
                field = app.find(role="entry")
                app.click_node(field)
                app.type("invoice")
                app.find(role="list item", name=re.compile(r"^Ada Lovelace: "))
                app.wait_for(lambda: len(app.find_all(role="list item")) == 1)

    if __name__ == "__main__":
        harness.main()

API
  launch(*args, size=None, env=None, program="zelk-mail")
      Context manager. Starts ZELK_BIN_DIR/program (default: build/bin of the
      repository this file sits in) with the arguments, waits until its
      window frame is on the accessibility bus and returns an AppUnderTest.
      size=(w, h) resizes the window first. env adds environment variables.
      On exit the client is closed (SIGTERM, as the window manager would)
      and the test fails when its stderr holds "GLib-GObject-WARNING",
      "Gtk-WARNING" or "CRITICAL".
  app.find(role=None, name=None, id=None, timeout=10, states=None)
      Polls until a node matches and returns it (a pyatspi Accessible).
      role: the AT-SPI role name ("push button", "list item") or the
      runtime's role name it comes from ("button", "document"; see ROLES);
      name: exact text or a compiled regex (searched); id: the control
      identifier (AT-SPI accessible id), exact or a compiled regex; states:
      state names that must be set ("selected"). Fails the test with the tree's outline on timeout.
  app.find_all(role=None, name=None, id=None, timeout=0, states=None)
      Every match now (in tree order); with a timeout, waits for at least one.
  app.wait_for(predicate, timeout=10, message=None)
      Calls predicate() until it returns something true and returns that;
      fails the test on timeout. Bus events are pumped between calls and
      cached values are dropped, so the predicate always reads fresh.
  app.tree(node=None) -> {role, name, description, value, id, states: [...],
      extents: (x, y, w, h) in window coordinates, children: [...]}
  app.info(node) -> the same for one node, without children
  app.children(node) -> the node's children (pyatspi Accessibles)
  access_dump(*args, program="zelk-mail") -> the --access-tree JSON of a
      headless start with the same arguments (runtime role names)
  app.differences_from(dump, title="Mail") -> list of texts, one per node or
      property where the bus differs from the dump (empty when they agree):
      role, name, description, value, id, extents and the selected, checked,
      expanded, busy and disabled flags. UUIDs in ids (messages without a
      Message-ID get a random one per start) must map one to one between the
      dump and the bus rather than be equal.
  app.do_action(node_or_id, "activate")   the node's AT-SPI action
  app.key("ctrl+f"), app.key("Escape")    xdotool key names
  app.type("text")                        typed through the keyboard
  app.click(x, y, button=1)               window coordinates
  app.click_node(node, button=1)          the centre of the node's extents
  app.wheel(x, y, steps)                  wheel turns over a window point
                                          (positive: towards the user)
  app.screenshot(path)                    PNG of the window
  app.record_events("object:state-changed:selected", ...) -> EventLog with
      .events (list of {type, detail1, detail2, data, source_name,
      source_role, source_id}; data is the event's text or number, if any)
  app.frame, app.pid, app.window_id, app.stderr_text()

Roles: the runtime's node roles (as in the --access-tree JSON) reach the bus
as the AT-SPI role names of ROLES below; tree() and info() give the AT-SPI
names. An application node at the top of the tree is merged into the window's
frame (its description and children become the frame's).
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import json
import math
import shutil

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402,F401  (pyatspi sets up the Atspi registry)

ROLES = {
    "application": "panel",
    "window": "frame",
    "dialog": "dialog",
    "group": "panel",
    "toolbar": "tool bar",
    "status": "status bar",
    "list": "list",
    "list item": "list item",
    "tree": "tree",
    "tree item": "tree item",
    "menu": "menu",
    "menu item": "menu item",
    "button": "push button",
    "toggle": "toggle button",
    "switch": "toggle button",
    "radio button": "radio button",
    "check box": "check box",
    "text field": "entry",
    "label": "label",
    "text": "static",
    "link": "link",
    "image": "image",
    "heading": "heading",
    "busy indicator": "progress bar",
    "document": "document frame",
}

WARNINGS = ("GLib-GObject-WARNING", "Gtk-WARNING", "CRITICAL")

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def bin_dir():
    return os.environ.get("ZELK_BIN_DIR") or os.path.join(REPO, "build", "bin")


def main():
    """Runs the unittest cases of the calling module."""
    unittest.main(module="__main__", verbosity=2)


def _pump():
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def _run(args, check=True):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def _iface(node, kind):
    """The node's interface of this kind ("component", "text", ...) or None."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return getattr(node, "get_%s_iface" % kind)()


def action_names(node):
    """The names of the node's actions, in order ([] without actions)."""
    iface = _iface(node, "action")
    if iface is None:
        return []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [iface.get_action_name(i) for i in range(iface.get_n_actions())]


def _states(node):
    try:
        ss = node.get_state_set()
    except GLib.Error:
        return []
    return sorted(Atspi.StateType(s).value_nick for s in ss.get_states())


def _value(node):
    """The node's value: its text (Text interface), else the Value text."""
    try:
        text = _iface(node, "text")
        if text is not None:
            return text.get_text(0, -1)
    except GLib.Error:
        pass
    try:
        value = _iface(node, "value")
        if value is not None:
            t = value.get_text() if hasattr(value, "get_text") else None
            return t if t else str(value.get_current_value())
    except GLib.Error:
        pass
    return None


def _extents(node, coords=Atspi.CoordType.WINDOW):
    try:
        comp = _iface(node, "component")
        if comp is None:
            return None
        r = comp.get_extents(coords)
        return (r.x, r.y, r.width, r.height)
    except GLib.Error:
        return None


def _text_matches(text, want):
    """Exact text, or a compiled regex that must be found in it."""
    return bool(want.search(text)) if isinstance(want, re.Pattern) else text == want


def _matches(node, role, name, ident, states):
    try:
        if role is not None and node.get_role_name() != ROLES.get(role, role):
            return False
        if name is not None and not _text_matches(node.get_name() or "", name):
            return False
        if ident is not None and not _text_matches(node.get_accessible_id() or "", ident):
            return False
        if states:
            have = _states(node)
            if any(s not in have for s in states):
                return False
        return True
    except GLib.Error:
        return False


def _children(node):
    try:
        n = node.get_child_count()
    except GLib.Error:
        return []
    out = []
    for i in range(n):
        try:
            c = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if c is not None:
            out.append(c)
    return out


def _walk(node):
    yield node
    for c in _children(node):
        yield from _walk(c)


def access_dump(*args, program="zelk-mail"):
    """The accessibility tree a headless start with these arguments writes."""
    exe = os.path.join(bin_dir(), program)
    d = tempfile.mkdtemp(prefix="zelk-dump-")
    try:
        tree = os.path.join(d, "tree.json")
        r = subprocess.run([exe] + list(args) + ["--screenshot", os.path.join(d, "shot.png"), "--access-tree", tree],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise AssertionError("headless start failed (%d): %s" % (r.returncode, r.stderr[-2000:]))
        with open(tree) as f:
            return json.load(f)
    finally:
        shutil.rmtree(d, ignore_errors=True)


UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def _same_id(bus, dump, uuids):
    """Equal up to a one-to-one renaming of UUIDs, recorded in `uuids`."""
    if UUID.sub("#", bus) != UUID.sub("#", dump):
        return False
    for b, d in zip(UUID.findall(bus), UUID.findall(dump)):
        if uuids.setdefault(("dump", d), b) != b or uuids.setdefault(("bus", b), d) != d:
            return False
    return True


def _dump_extents(bounds):
    if not bounds:
        return None
    x = math.floor(bounds["x"])
    y = math.floor(bounds["y"])
    return (x, y, math.ceil(bounds["x"] + bounds["width"]) - x, math.ceil(bounds["y"] + bounds["height"]) - y)


class EventLog:
    """Events of the given types from the application under test."""

    def __init__(self, app, types):
        self.events = []
        self._app = app
        self._types = types
        self._listener = Atspi.EventListener.new(self._on_event)
        for t in types:
            self._listener.register(t)

    def _on_event(self, event):
        try:
            src = event.source
            if src.get_process_id() != self._app.pid:
                return
            self.events.append({
                "type": event.type,
                "detail1": event.detail1,
                "detail2": event.detail2,
                "data": event.any_data if isinstance(event.any_data, (str, int, float)) else None,
                "source_name": src.get_name(),
                "source_role": src.get_role_name(),
                "source_id": src.get_accessible_id(),
            })
        except GLib.Error:
            pass

    def stop(self):
        for t in self._types:
            self._listener.deregister(t)


class AppUnderTest:
    def __init__(self, proc, stderr_path):
        self.proc = proc
        self.pid = proc.pid
        self._stderr_path = stderr_path
        self.frame = None
        self.app_node = None
        self.window_id = None
        self._logs = []

    # ---- reading ----

    def stderr_text(self):
        with open(self._stderr_path, errors="replace") as f:
            return f.read()

    def _fresh(self):
        _pump()
        if self.app_node is not None:
            self.app_node.clear_cache()

    def _roots(self):
        return [self.frame] if self.frame is not None else []

    def find_all(self, role=None, name=None, id=None, timeout=0, states=None):
        deadline = time.monotonic() + timeout
        while True:
            self._check_alive()
            self._fresh()
            found = [n for r in self._roots() for n in _walk(r) if _matches(n, role, name, id, states)]
            if found or time.monotonic() >= deadline:
                return found
            time.sleep(0.1)

    def find(self, role=None, name=None, id=None, timeout=10, states=None):
        found = self.find_all(role=role, name=name, id=id, timeout=timeout, states=states)
        if found:
            return found[0]
        want = ", ".join("%s=%r" % (k, v) for k, v in
                         (("role", role), ("name", name), ("id", id), ("states", states)) if v is not None)
        raise AssertionError("no node with %s within %ss; the window reads:\n%s" % (want, timeout, self.outline()))

    def wait_for(self, predicate, timeout=10, message=None):
        deadline = time.monotonic() + timeout
        while True:
            self._check_alive()
            self._fresh()
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                raise AssertionError((message or "condition not met") + " within %ss; the window reads:\n%s"
                                     % (timeout, self.outline()))
            time.sleep(0.1)

    def info(self, node):
        return {
            "role": node.get_role_name(),
            "name": node.get_name(),
            "description": node.get_description(),
            "value": _value(node),
            "id": node.get_accessible_id(),
            "states": _states(node),
            "extents": _extents(node),
        }

    def children(self, node):
        return _children(node)

    def differences_from(self, dump, title="Mail"):
        """Where the tree on the bus differs from a --access-tree dump."""
        self._fresh()
        out = []
        uuids = {}
        if dump is None:
            frame_dump = {"role": "window", "label": title, "children": []}
        elif dump["role"] in ("application", "window"):
            frame_dump = dict(dump, role="window", label=title)
        else:
            frame_dump = {"role": "window", "label": title, "children": [dump]}

        def compare(d, n, where):
            i = self.info(n)
            want = {
                "role": ROLES.get(d["role"], d["role"]),
                "name": d.get("label", ""),
                "description": d.get("description") or "",
                "value": d.get("value"),
                "id": d.get("identifier") or "",
            }
            for key, value in want.items():
                if key == "value" and value is None and i["value"] in (None, ""):
                    continue
                if key == "id" and _same_id(i[key], value, uuids):
                    continue
                if i[key] != value:
                    out.append("%s: %s is %r, the dump has %r" % (where, key, i[key], value))
            bounds = _dump_extents(d.get("bounds"))
            if bounds is not None and d is not frame_dump and i["extents"] != bounds:
                out.append("%s: extents are %r, the dump has %r" % (where, i["extents"], bounds))
            flags = set(d.get("flags", []))
            for flag, state in (("selected", "selected"), ("checked", "checked"), ("expanded", "expanded"),
                                ("busy", "busy")):
                if (flag in flags) != (state in i["states"]):
                    out.append("%s: %s state is %s on the bus" % (where, flag, state in i["states"]))
            if ("disabled" in flags) == ("enabled" in i["states"]):
                out.append("%s: enabled state is %s on the bus" % (where, "enabled" in i["states"]))
            kids = _children(n)
            dkids = d.get("children", [])
            if len(kids) != len(dkids):
                out.append("%s: %d children on the bus, %d in the dump" % (where, len(kids), len(dkids)))
            for k, (dc, nc) in enumerate(zip(dkids, kids)):
                compare(dc, nc, "%s/%d %r" % (where, k, dc.get("label", "")))
        compare(frame_dump, self.frame, "frame")
        return out

    def tree(self, node=None):
        self._fresh()
        node = node if node is not None else self.frame

        def build(n):
            d = self.info(n)
            d["children"] = [build(c) for c in _children(n)]
            return d
        return build(node)

    def outline(self, node=None, limit=200):
        """The tree as indented lines: role "name" [id] {states}."""
        lines = []

        def add(n, depth):
            if len(lines) >= limit:
                return
            try:
                line = "%s%s %r" % ("  " * depth, n.get_role_name(), n.get_name())
                ident = n.get_accessible_id()
                if ident:
                    line += " [%s]" % ident
                interesting = [s for s in _states(n) if s in ("selected", "expanded", "checked", "busy", "focused")]
                if "enabled" not in _states(n):
                    interesting.append("disabled")
                if interesting:
                    line += " {%s}" % ",".join(interesting)
            except GLib.Error as e:
                line = "  " * depth + "<unreadable: %s>" % e
            lines.append(line)
            for c in _children(n):
                add(c, depth + 1)
        try:
            self._fresh()
            add(node if node is not None else self.frame, 0)
        except Exception as e:  # the outline only decorates a failure message
            lines.append("<outline failed: %s>" % e)
        return "\n".join(lines)

    def record_events(self, *types):
        log = EventLog(self, types)
        self._logs.append(log)
        return log

    # ---- acting ----

    def do_action(self, node_or_id, action="activate"):
        node = self.find(id=node_or_id) if isinstance(node_or_id, str) else node_or_id
        iface = _iface(node, "action")
        if iface is None:
            raise AssertionError("%r has no actions" % node.get_name())
        names = action_names(node)
        if action not in names:
            raise AssertionError("%r has no action %r (has %s)" % (node.get_name(), action, names))
        if not iface.do_action(names.index(action)):
            raise AssertionError("action %r of %r was refused" % (action, node.get_name()))
        return True

    def _origin(self):
        """Screen position of the window's drawing (window coordinates 0,0)."""
        if self.frame is not None:
            e = _extents(self.frame, Atspi.CoordType.SCREEN)
            w = _extents(self.frame, Atspi.CoordType.WINDOW)
            if e is not None and w is not None:
                return (e[0] - w[0], e[1] - w[1])
        return (0, 0)

    def key(self, keys):
        _run(["xdotool", "key", "--clearmodifiers", "--delay", "30"] + keys.split())
        time.sleep(0.05)

    def type(self, text):
        _run(["xdotool", "type", "--delay", "30", "--", text])
        time.sleep(0.05)

    def click(self, x, y, button=1):
        ox, oy = self._origin()
        _run(["xdotool", "mousemove", "--sync", str(int(round(ox + x))), str(int(round(oy + y))),
              "click", str(button)])
        time.sleep(0.05)

    def wheel(self, x, y, steps):
        """Turns the wheel over (x, y): positive steps towards the user
        (content further down shows), negative away."""
        ox, oy = self._origin()
        # No --sync: it waits for a motion that never comes when the pointer
        # is already there.
        _run(["xdotool", "mousemove", str(int(round(ox + x))), str(int(round(oy + y))),
              "click", "--repeat", str(abs(int(steps))), "--delay", "20", "5" if steps > 0 else "4"])
        time.sleep(0.05)

    def click_node(self, node, button=1):
        e = _extents(node)
        if e is None or e[2] <= 0 or e[3] <= 0:
            raise AssertionError("%r has no extents to click" % node.get_name())
        self.click(e[0] + e[2] / 2.0, e[1] + e[3] / 2.0, button)

    def screenshot(self, path):
        target = str(self.window_id) if self.window_id else "root"
        _run(["import", "-window", target, path])

    # ---- life ----

    def _check_alive(self):
        code = self.proc.poll()
        if code is not None:
            raise AssertionError("the client ended early with status %s; stderr:\n%s" % (code, self.stderr_text()[-4000:]))

    def _wait_for_frame(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self._check_alive()
            _pump()
            desktop = Atspi.get_desktop(0)
            desktop.clear_cache()
            for app in _children(desktop):
                try:
                    if app.get_process_id() != self.pid:
                        continue
                    app.clear_cache()
                    for c in _children(app):
                        if c.get_role_name() == "frame":
                            self.app_node = app
                            self.frame = c
                            return
                except GLib.Error:
                    continue
            time.sleep(0.1)
        raise AssertionError("the client's window did not appear on the accessibility bus within %ss; stderr:\n%s"
                             % (timeout, self.stderr_text()[-4000:]))

    def _find_window_id(self):
        for _ in range(50):
            out = _run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], check=False).split()
            if out:
                self.window_id = int(out[-1])
                return
            time.sleep(0.1)

    def close(self):
        for log in self._logs:
            log.stop()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("the client did not end within 10 s of SIGTERM")

    def warnings(self):
        # WebKit's sandboxed web process (pid 2 inside its namespace) may
        # print GLib criticals of its own while it is torn down with the
        # window; they are not the client's.
        return [line for line in self.stderr_text().splitlines()
                if any(w in line for w in WARNINGS) and not line.startswith("(process:2): GLib")]


class launch:
    """with launch("--scene", "wide") as app: ... (see the module's text)."""

    def __init__(self, *args, size=None, env=None, program="zelk-mail", timeout=30):
        self.args = list(args)
        self.size = size
        self.env = env or {}
        self.program = program
        self.timeout = timeout
        self.app = None

    def __enter__(self):
        exe = os.path.join(bin_dir(), self.program)
        if not os.access(exe, os.X_OK):
            raise AssertionError("no program at %s (build it, or set ZELK_BIN_DIR)" % exe)
        env = dict(os.environ)
        env.setdefault("GSETTINGS_BACKEND", "memory")
        env.setdefault("GSK_RENDERER", "cairo")
        env.update(self.env)
        self._stderr = tempfile.NamedTemporaryFile(prefix="zelk-window-", suffix=".stderr", delete=False)
        proc = subprocess.Popen([exe] + self.args, stdout=subprocess.DEVNULL, stderr=self._stderr, env=env)
        self.app = AppUnderTest(proc, self._stderr.name)
        try:
            self.app._wait_for_frame(self.timeout)
            self.app._find_window_id()
            if self.app.window_id is not None:
                _run(["xdotool", "windowfocus", "--sync", str(self.app.window_id)], check=False)
                if self.size is not None:
                    w, h = self.size
                    _run(["xdotool", "windowsize", "--sync", str(self.app.window_id), str(w), str(h)], check=False)
                    self.app.wait_for(lambda: (_extents(self.app.frame) or (0, 0, 0, 0))[2:] == (w, h),
                                      timeout=10, message="window size %dx%d" % (w, h))
        except BaseException:
            self.app.close()
            self._cleanup()
            raise
        return self.app

    def _cleanup(self):
        self._stderr.close()
        try:
            os.unlink(self._stderr.name)
        except OSError:
            pass

    def __exit__(self, exc_type, exc, tb):
        try:
            self.app.close()
            bad = self.app.warnings()
            if bad and exc_type is None:
                raise AssertionError("the client printed warnings:\n" + "\n".join(bad[:20]))
        finally:
            self._cleanup()
        return False


if __name__ == "__main__":
    sys.exit("harness.py is a module: run a test file with tests/window/run-window-test FILE.py")
