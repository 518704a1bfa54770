#!/usr/bin/python3
"""A notification-area watcher and host on the session bus of $DBUS_SESSION_BUS_ADDRESS.

Owns org.kde.StatusNotifierWatcher, keeps the list of registered items and reads them for a test.
The test drives it over stdin/stdout, one JSON object a line:

  request  {"id": 1, "op": "items"}
           {"id": 2, "op": "props", "item": ":1.5/StatusNotifierItem"}
           {"id": 3, "op": "call", "item": "...", "method": "Activate", "x": 10, "y": 20}
  reply    {"id": 1, "ok": true, "result": ...}  or  {"id": 1, "ok": false, "error": "..."}
  event    {"event": "ready"} once the name is owned, then
           {"event": "registered" | "unregistered", "item": "..."}
           {"event": "signal", "item": "...", "name": "NewToolTip"}

Every call into an item is asynchronous and "call" expects no reply at all: the item may be
blocked in a call to this watcher, or inside a popup menu opened by that very call.
"""

import json
import os
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
BUS = "org.freedesktop.DBus"
CALL_TIMEOUT_MS = 10000
POINT_METHODS = ("Activate", "SecondaryActivate", "ContextMenu")

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def emit(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def pixmaps(value):
    """a(iiay) -> sizes only: tests ask how many images and how big, not for the pixels."""
    return [{"width": w, "height": h, "bytes": len(data)} for (w, h, data) in value or []]


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return len(value)
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def item_properties(props):
    result = {}
    for key, value in props.items():
        if key in ("IconPixmap", "AttentionIconPixmap", "OverlayIconPixmap"):
            result[key] = pixmaps(value)
        elif key == "ToolTip":
            icon_name, icon_pixmaps, title, text = value
            result[key] = {"iconName": icon_name, "pixmaps": pixmaps(icon_pixmaps),
                           "title": title, "text": text}
        else:
            result[key] = plain(value)
    return result


class Watcher:
    def __init__(self, connection):
        self.connection = connection
        # "<bus name><path>" -> {"name", "path", "owner" (unique name of who registered it)}
        self.items = {}
        self.loop = GLib.MainLoop()
        self.pending = b""

    # --- the watcher on the bus ---------------------------------------------------------------

    def on_method(self, connection, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Qt registers with its bare unique name; others pass their object path.
            if service.startswith("/"):
                name, item_path = sender, service
            else:
                name, item_path = service, DEFAULT_ITEM_PATH
            key = name + item_path
            invocation.return_value(None)
            if key not in self.items:
                self.items[key] = {"name": name, "path": item_path, "owner": sender}
                self.signal("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
                emit({"event": "registered", "item": key})
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            self.signal("StatusNotifierHostRegistered", None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get_property(self, connection, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def signal(self, name, params):
        self.connection.emit_signal(None, WATCHER_PATH, WATCHER, name, params)

    def on_name_owner_changed(self, connection, sender, path, iface, signal, params):
        name, old_owner, new_owner = params.unpack()
        if new_owner:
            return
        for key in [k for k, v in self.items.items() if name in (v["name"], v["owner"])]:
            del self.items[key]
            self.signal("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))
            emit({"event": "unregistered", "item": key})

    def on_item_signal(self, connection, sender, path, iface, signal, params):
        for key, item in self.items.items():
            if item["path"] == path and sender in (item["name"], item["owner"]):
                emit({"event": "signal", "item": key, "name": signal})

    # --- the test's requests ------------------------------------------------------------------

    def on_stdin(self, fd, condition):
        data = os.read(fd, 65536)
        if not data:
            self.loop.quit()
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            if line.strip():
                self.handle(json.loads(line))
        return True

    def handle(self, request):
        rid = request.get("id")
        op = request.get("op")

        def reply(result=None, error=None):
            if error is None:
                emit({"id": rid, "ok": True, "result": result})
            else:
                emit({"id": rid, "ok": False, "error": error})

        if op == "items":
            return reply(list(self.items))
        if op == "quit":
            reply()
            return self.loop.quit()
        item = self.items.get(request.get("item", ""))
        if item is None:
            return reply(error="no such item: %s" % request.get("item"))
        if op == "props":
            def done(connection, result, _):
                try:
                    (props,) = connection.call_finish(result).unpack()
                    reply(item_properties(props))
                except GLib.Error as e:
                    reply(error=e.message)
            self.connection.call(item["name"], item["path"], "org.freedesktop.DBus.Properties",
                                 "GetAll", GLib.Variant("(s)", (ITEM_IFACE,)),
                                 GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE,
                                 CALL_TIMEOUT_MS, None, done, None)
            return None
        if op == "call" and request.get("method") in POINT_METHODS:
            message = Gio.DBusMessage.new_method_call(item["name"], item["path"], ITEM_IFACE,
                                                      request["method"])
            message.set_body(GLib.Variant("(ii)", (int(request.get("x", 0)),
                                                   int(request.get("y", 0)))))
            message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED)
            try:
                self.connection.send_message(message, Gio.DBusSendMessageFlags.NONE)
            except GLib.Error as e:
                return reply(error=e.message)
            return reply()
        return reply(error="unknown request: %s" % json.dumps(request))


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(connection)
    connection.signal_subscribe(BUS, BUS, "NameOwnerChanged", "/org/freedesktop/DBus", None,
                                Gio.DBusSignalFlags.NONE, watcher.on_name_owner_changed)
    connection.signal_subscribe(None, ITEM_IFACE, None, None, None, Gio.DBusSignalFlags.NONE,
                                watcher.on_item_signal)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    connection.register_object(WATCHER_PATH, info, watcher.on_method, watcher.on_get_property,
                               None)
    # Owned before "ready": the program under test looks for the watcher once, at start-up.
    for name in (WATCHER, "org.kde.StatusNotifierHost-%d" % os.getpid()):
        (result,) = connection.call_sync(BUS, "/org/freedesktop/DBus", BUS, "RequestName",
                                         GLib.Variant("(su)", (name, 4)),  # DO_NOT_QUEUE
                                         GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1,
                                         None).unpack()
        if result != 1:
            sys.stderr.write("sni_host: cannot own %s (RequestName gave %d)\n" % (name, result))
            return 1
    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, sys.stdin.fileno(),
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, watcher.on_stdin)
    emit({"event": "ready"})
    watcher.loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
