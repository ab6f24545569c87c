"""A status-notifier watcher that owns its bus name a second before it
exports its object (calls meanwhile fail with UnknownObject), and claims a
host from the start without ever announcing one. Ends on SIGTERM.

    sni_late_object_watcher.py [NAME [SECONDS]]

NAME (org.kde.StatusNotifierWatcher) is its bus name and interface; SECONDS
(1) the wait before the object is exported."""

import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = sys.argv[1] if len(sys.argv) > 1 else "org.kde.StatusNotifierWatcher"
INTERFACE = NAME
DELAY_MS = int(float(sys.argv[2]) * 1000) if len(sys.argv) > 2 else 1000


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(INTERFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(service if service.startswith(("org.", ":")) else sender + service)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(INTERFACE, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(INTERFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(INTERFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 -- held while we run
    loop = GLib.MainLoop()
    watcher = []
    # Exported without a signal: only a client that tries again finds it.
    GLib.timeout_add(DELAY_MS, lambda: watcher.append(Watcher(bus)) and False)
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
