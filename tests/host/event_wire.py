"""Apple events in their wire form (platform/README.md), and a sender that
hands them to an application on the session bus as its transport would.

    message     := "VAED" version:u8 (=1) descriptor
    descriptor  := type:code length:u32 value
    value       := dataLength:u32 data hasEvent:u8 [attributes] itemCount:u32 item*
    attributes  := class:code id:code returnID:i16 transactionID:i32 targetCount:u8 [descriptor]
    item        := keyword:code descriptor
"""

import struct

OBJECT_PATH = "/AppleEvents"
INTERFACE = "org.vantle.AppleEvents"


def code(text):
    raw = text.encode("latin-1")
    assert len(raw) == 4, text
    return raw


def descriptor(kind, data=b"", items=(), event=None):
    """`event` is (class, id, target descriptor or None) for an Apple event."""
    value = struct.pack("<I", len(data)) + data
    if event:
        event_class, event_id, target = event
        value += b"\x01" + code(event_class) + code(event_id) + struct.pack("<hi", -1, 0)
        value += (b"\x01" + target) if target else b"\x00"
    else:
        value += b"\x00"
    value += struct.pack("<I", len(items))
    for keyword, item in items:
        value += code(keyword) + item
    return code(kind) + struct.pack("<I", len(value)) + value


def long_param(value):
    return descriptor("long", struct.pack("<i", value))


def text_param(raw):
    return descriptor("utf8", raw)


def event(event_class, event_id, params=(), bundle=None):
    """An encoded event, addressed to `bundle` when given."""
    target = descriptor("bund", bundle.encode()) if bundle else None
    return b"VAED\x01" + descriptor("aevt", items=params, event=(event_class, event_id, target))


class Sender:
    """Sends encoded messages to the application owning `name` (python3-dbus)."""

    def __init__(self, name):
        import dbus  # noqa: PLC0415 -- only the checks that send need it
        self._dbus = dbus
        self.name = name
        self.bus = dbus.SessionBus()

    def _proxy(self):
        return self.bus.get_object(self.name, OBJECT_PATH, introspect=False, follow_name_owner_changes=False)

    def call(self, message, timeout=10):
        """The reply's bytes; raises dbus.DBusException on an error reply."""
        method = self._proxy().get_dbus_method("Deliver", INTERFACE)
        return bytes(method(self._dbus.ByteArray(message), byte_arrays=True, timeout=timeout))

    def post(self, message):
        """Sent without expecting a reply."""
        msg = self._dbus.lowlevel.MethodCallMessage(self.name, OBJECT_PATH, INTERFACE, "Deliver")
        msg.append(self._dbus.ByteArray(message), signature="ay")
        msg.set_no_reply(True)
        self.bus.send_message(msg)

    def flush(self):
        self.bus.flush()
