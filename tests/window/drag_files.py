"""A small GTK 4 window that offers files to drag, as a file manager does:
  drag_files.py TITLE FILE...
It shows one label "Drag me" filling a 200x120 window titled TITLE; a drag
started on it carries the files as a file list (text/uri-list). It prints
"ready" once shown and, when a drag ends, "dropped" when the target took it
or "refused" when it did not; it runs until its standard input closes."""

import sys
import threading

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, GLib, GObject, Gtk  # noqa: E402


def main():
    title, paths = sys.argv[1], sys.argv[2:]
    app = Gtk.Application(application_id=None, flags=Gio.ApplicationFlags.NON_UNIQUE)

    def activate(app):
        win = Gtk.ApplicationWindow(application=app, title=title)
        win.set_default_size(200, 120)
        label = Gtk.Label(label="Drag me")
        label.set_hexpand(True)
        label.set_vexpand(True)
        win.set_child(label)
        source = Gtk.DragSource()
        source.set_actions(Gdk.DragAction.COPY)
        files = [Gio.File.new_for_path(p) for p in paths]

        def prepare(_source, _x, _y):
            value = GObject.Value(Gdk.FileList, Gdk.FileList.new_from_list(files))
            return Gdk.ContentProvider.new_for_value(value)

        cancelled = []

        def end(_source, _drag, _delete_data):
            print("refused" if cancelled else "dropped", flush=True)
            cancelled.clear()

        def cancel(_source, _drag, _reason):
            cancelled.append(True)
            return False

        source.connect("prepare", prepare)
        source.connect("drag-end", end)
        source.connect("drag-cancel", cancel)
        label.add_controller(source)
        win.present()
        GLib.timeout_add(300, lambda: print("ready", flush=True) and False)

    app.connect("activate", activate)

    def watch_stdin():
        sys.stdin.read()
        GLib.idle_add(app.quit)

    threading.Thread(target=watch_stdin, daemon=True).start()
    app.hold()
    app.run([])


if __name__ == "__main__":
    main()
