"""Checks of the companion stand-in on its own, on a private desktop
(scripts/desktop-session.sh): its settings file and its event log.

    companion_test.py CHECK BUNDLES_DIR BIN_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402
import event_wire as wire  # noqa: E402

require = adt.require
COMPANION_NAME = "org.vantle.scan"


def start_companion(world):
    """The stand-in started by hand; it has tried its status query (no agent
    runs, so the query fails) once this returns."""
    program = world.start(world.companion_exe)
    world.wait_for_event("the stand-in's status query", lambda e: e.get("id") == "CkSt", direction="sent")
    return program


def settings_read_before_data(world):
    start_companion(world)
    world.companion_command("--set", "start-on-connect", "1")
    world.companion_command("--add-job", "Added meanwhile", "7", "2", "0")
    reply = wire.Sender(COMPANION_NAME).call(wire.event("mwZK", "Data"))
    require(reply.startswith(b"VAED"), "Data is answered: %r" % reply[:16])
    settings = world.companion_command("--settings")
    require("start-on-connect 1" in settings.splitlines(), "the change made meanwhile stays: %s" % settings)
    require('job 7 "Added meanwhile" button 2 type 0' in settings, "the job added meanwhile stays: %s" % settings)


def event_log_is_true(world):
    start_companion(world)
    query = world.events("sent", "CkSt")[0]
    require(query.get("status") == -600, "the failed status query is logged with its outcome: %r" % query)

    sender = wire.Sender(COMPANION_NAME)
    # Text that is no UTF-8, an event nobody handles, a message that is no event.
    sender.call(wire.event("mwZK", "Scan", [("Parm", wire.long_param(3)),
                                             ("note", wire.text_param(b"caf\xc3\xa9 \xff\xfe \xed\xa0\x80"))]))
    sender.call(wire.event("mwZK", "Zzzz"))
    try:
        sender.call(b"VAED\x01junk")
        raise dc.CheckFailed("a message that is no event is refused")
    except sender._dbus.DBusException as error:
        require(error.get_dbus_name() == "org.freedesktop.DBus.Error.InvalidArgs", "refused: %s" % error)
    sender.call(wire.event("mwZK", "Data"))

    scan = world.wait_for_event("the Scan event", lambda e: e.get("id") == "Scan")
    require(scan["params"].get("note") == "caf\u00e9 \u00ff\u00fe \u00ed\u00a0\u0080",
            "text that is no UTF-8 is kept byte for byte: %r" % scan["params"])
    world.wait_for_event("the event without a handler", lambda e: e.get("id") == "Zzzz")
    world.wait_for_event("the message that is no event", lambda e: e.get("undecodable") is True
                         and e.get("length") == 9)
    # The answer reaches us before its log line is written.
    world.wait_for_event("the Data answer", lambda e: "Rtrn" in e["params"], direction="answered")
    answers = world.events("answered")
    require([a["params"].get("Rtrn") for a in answers if "Rtrn" in a["params"]] == [0],
            "the Data answer is logged with its result: %r" % answers)
    require(all(a.get("status") == 0 for a in answers), "each answer went out: %r" % answers)
    require(any(a["params"].get("errn") == -1708 for a in answers),
            "the answer to the unhandled event carries its error: %r" % answers)

    # A send from the command line is logged after it, with its outcome.
    result = adt.subprocess.run([world.companion_exe, "--send-button", "4"], env=world.env,
                                stdin=adt.subprocess.DEVNULL, capture_output=True, timeout=20, check=False)
    require(result.returncode == 1, "no agent takes the button event: %r" % result)
    sent = world.events("sent", "Cnct")
    require(len(sent) == 1 and sent[0].get("status") == -600, "the failed send is logged as failed: %r" % sent)


CHECKS = {f.__name__: f for f in (settings_read_before_data, event_log_is_true)}

if __name__ == "__main__":
    adt.run(CHECKS)
