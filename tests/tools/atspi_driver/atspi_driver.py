#!/usr/bin/python3
"""Reads the windows of one running program through AT-SPI for a test.

Started with the program's process id; talks one line at a time on stdin
and stdout.  A request is a JSON array, the command first:

  ["windows"]                          captions of the program's windows
  ["text", window, component]          what the component shows
  ["texts", window]                    every label text of the window
  ["point", window, component]         screen centre [x, y]
  ["item", window, component, text]    screen centre [x, y] of the row cell of
                                       a list or tree showing text; null
                                       while it shows none
  ["states", window, component]        state names ("enabled", "checked" ...)
  ["settext", window, component, text] replaces an input's text
  ["trigger", item, item, ...]         runs a main-window menu command
  ["quit"]

A window is its exact caption (the newest window of that caption when there
are several); a component is its accessible description, which the program
makes its component name, or else the name it shows (a button's text).  Every
answer is one line of JSON: {"ok": value} or {"error": text}.

The program is read afresh for every request (no cache): between two
requests it may have changed anything, and this driver runs no event loop
that would tell it.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Views whose children are rows and cells, not components: walking them
# would cost a call per cell of an image list.
ITEM_VIEWS = {
    Atspi.Role.TABLE,
    Atspi.Role.TREE_TABLE,
    Atspi.Role.TREE,
    Atspi.Role.LIST,
    Atspi.Role.LIST_BOX,
    Atspi.Role.MENU_BAR,
    Atspi.Role.MENU,
    Atspi.Role.POPUP_MENU,
}

LABELS = {Atspi.Role.LABEL, Atspi.Role.STATIC}


class Failure(Exception):
    pass


def children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            yield child


def asked(call, otherwise):
    """What call answers, or otherwise when the object went away meanwhile."""
    try:
        return call()
    except GLib.Error:
        return otherwise


def name_of(node):
    return asked(node.get_name, "") or ""


def role_of(node):
    return asked(node.get_role, Atspi.Role.INVALID)


def description_of(node):
    return asked(node.get_description, "") or ""


def interfaces_of(node):
    return asked(node.get_interfaces, [])


class Driver:
    def __init__(self, pid):
        self.pid = pid
        self.bus = None

    def send_without_reply(self, node, interface, method, arguments):
        """Calls a method of node and waits for nothing: the program runs an
        action before it answers, and an action that opens a modal window
        would hold the answer until that window closes."""
        if self.bus is None:
            session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                      GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, -1, None)
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self.bus = Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)
        message = Gio.DBusMessage.new_method_call(node.app.bus_name, node.path, interface, method)
        message.set_body(arguments)
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
        self.bus.send_message(message, Gio.DBusSendMessageFlags.NONE)
        self.bus.flush_sync(None)

    def application(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == self.pid:
                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except GLib.Error:
                continue
        return None

    def top_levels(self):
        app = self.application()
        if app is None:
            return []
        found = []
        for window in children(app):
            if role_of(window) in (Atspi.Role.POPUP_MENU, Atspi.Role.MENU, Atspi.Role.TOOL_TIP):
                continue
            try:
                if not window.get_state_set().contains(Atspi.StateType.SHOWING):
                    continue
            except GLib.Error:
                continue
            found.append(window)
        return found

    def window(self, caption):
        matching = [w for w in self.top_levels() if name_of(w) == caption]
        if not matching:
            raise Failure("no window %r" % caption)
        return matching[-1]

    def walk(self, node):
        for child in children(node):
            yield child
            if role_of(child) not in ITEM_VIEWS:
                yield from self.walk(child)

    def component(self, caption, component):
        window = self.window(caption)
        by_name = None
        for node in self.walk(window):
            if description_of(node) == component:
                return node
            if by_name is None and name_of(node) == component:
                by_name = node
        if by_name is not None:
            return by_name
        raise Failure("no component %r in %r" % (component, caption))

    def shown_text(self, node):
        if "Text" in interfaces_of(node) and role_of(node) not in LABELS:
            return node.get_text(0, node.get_character_count())
        return name_of(node)

    def cmd_windows(self):
        return [name_of(w) for w in self.top_levels()]

    def cmd_text(self, caption, component):
        return self.shown_text(self.component(caption, component))

    def cmd_texts(self, caption):
        return [name_of(n) for n in self.walk(self.window(caption)) if role_of(n) in LABELS and name_of(n)]

    def cmd_point(self, caption, component):
        node = self.component(caption, component)
        box = node.get_extents(Atspi.CoordType.SCREEN)
        if box.width <= 0 or box.height <= 0:
            raise Failure("%r in %r is not on the screen" % (component, caption))
        return [box.x + box.width // 2, box.y + box.height // 2]

    def cmd_item(self, caption, component, text):
        # A view's cells are its children, header cells first; only a few
        # rows are ever looked for, so a walk over them all is cheap enough.
        for cell in children(self.component(caption, component)):
            if role_of(cell) in (Atspi.Role.COLUMN_HEADER, Atspi.Role.ROW_HEADER) or name_of(cell) != text:
                continue
            box = asked(lambda: cell.get_extents(Atspi.CoordType.SCREEN), None)
            if box is not None and box.width > 0 and box.height > 0:
                return [box.x + box.width // 2, box.y + box.height // 2]
        return None

    def cmd_states(self, caption, component):
        states = self.component(caption, component).get_state_set().get_states()
        return [Atspi.StateType(s).value_nick for s in states]

    def cmd_settext(self, caption, component, value):
        node = self.component(caption, component)
        if "EditableText" not in interfaces_of(node) or not node.set_text_contents(value):
            raise Failure("%r in %r takes no text" % (component, caption))
        return True

    def menu_item(self, parent, text):
        for child in children(parent):
            role = role_of(child)
            if role in (Atspi.Role.MENU_ITEM, Atspi.Role.MENU, Atspi.Role.CHECK_MENU_ITEM,
                        Atspi.Role.RADIO_MENU_ITEM) and name_of(child).replace("&", "") == text:
                return child
        return None

    def menu_bar(self):
        for window in self.top_levels():
            for child in children(window):
                if role_of(child) == Atspi.Role.MENU_BAR:
                    return child
        raise Failure("no window with a menu bar")

    def cmd_trigger(self, *path):
        node = self.menu_bar()
        for depth, text in enumerate(path):
            item = self.menu_item(node, text)
            if item is None:
                raise Failure("no menu item %r" % " > ".join(path[: depth + 1]))
            node = item
            if depth + 1 < len(path):
                # A submenu item holds its menu as its one child.
                submenus = [c for c in children(item) if role_of(c) in (Atspi.Role.MENU, Atspi.Role.POPUP_MENU)]
                if not submenus:
                    raise Failure("%r opens no menu" % " > ".join(path[: depth + 1]))
                node = submenus[0]
        if not node.get_state_set().contains(Atspi.StateType.ENABLED):
            raise Failure("%r is disabled" % " > ".join(path))
        if node.get_n_actions() < 1:
            raise Failure("%r cannot be run" % " > ".join(path))
        self.send_without_reply(node, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (0,)))
        return True

    def serve(self):
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                request = json.loads(line)
                if request[0] == "quit":
                    reply = {"ok": True}
                    print(json.dumps(reply), flush=True)
                    return
                handler = getattr(self, "cmd_" + request[0], None)
                if handler is None:
                    raise Failure("unknown request %r" % request[0])
                reply = {"ok": handler(*request[1:])}
            except Failure as failure:
                reply = {"error": str(failure)}
            except Exception as error:  # a dead object or a bad request: the test shows it
                reply = {"error": "%s: %s" % (type(error).__name__, error)}
            print(json.dumps(reply), flush=True)


def main():
    Atspi.init()
    # The library gives up on a call after less than a second; a program
    # built with sanitizers on a loaded machine takes longer to answer, and
    # a call given up would read as a window or component not there.  The
    # test runner's own time limit ends a program that never answers.
    Atspi.set_timeout(-1, -1)
    Driver(int(sys.argv[1])).serve()


if __name__ == "__main__":
    main()
