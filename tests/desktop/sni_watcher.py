#!/usr/bin/python3
"""A StatusNotifierItem host for the tray test: the watcher service on the session bus.

It owns org.kde.StatusNotifierWatcher and says a host is registered, so that an application
indicator registers its item here instead of falling back to an XEmbed icon. When an item
registers it prints one line, "item title=<Title> icon=<IconName> theme=<IconThemePath>", read from
the item's properties. Once the file given as the first argument exists, it calls the item's
SecondaryActivate (what a panel sends for a middle click) and prints "activated".

Usage: sni_watcher.py <trigger file>
"""

import os
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

trigger = sys.argv[1]
items = []
loop = GLib.MainLoop()


def say(line):
    print(line, flush=True)


def item_property(bus, sender, path, name):
    reply = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM, name)), GLib.VariantType("(v)"),
                          Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        item_path = params.unpack()[0]
        if not item_path.startswith("/"):
            item_path = "/StatusNotifierItem"
        invocation.return_value(None)
        items.append((sender, item_path))
        bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                        GLib.Variant("(s)", (sender + item_path,)))
        values = {name: item_property(bus, sender, item_path, name)
                  for name in ("Title", "IconName", "IconThemePath")}
        say("item title=%s icon=%s theme=%s" % (values["Title"], values["IconName"], values["IconThemePath"]))
        GLib.timeout_add(100, activate_when_triggered, bus)
    else:
        invocation.return_value(None)


def on_get(bus, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [s + p for s, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def activate_when_triggered(bus):
    if not os.path.exists(trigger):
        return True
    sender, path = items[-1]
    bus.call_sync(sender, path, ITEM, "SecondaryActivate", GLib.Variant("(ii)", (0, 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    say("activated")
    return False


def on_bus(bus, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


def on_name(bus, name):
    say("listening")


def on_lost(bus, name):
    say("could not own " + name)
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
