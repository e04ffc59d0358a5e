#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for the window's notification test.

Usage: fake_notifications.py <command...>. Owns org.freedesktop.Notifications on the session bus (run it under
dbus-run-session), runs the command with KESTRANE_TEST_NOTIFICATION_LOG naming a fresh log file in the temporary
folder and exits with its status. Every Notify call is appended to the log as one JSON line {"app_name", "summary",
"body"}. Exits 77 (skipped) when the D-Bus bindings are missing or no session bus is there.
"""
import json
import os
import subprocess
import sys
import tempfile

SKIP = 77

try:
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
except ImportError as error:
    print(f"SKIP: {error}")
    sys.exit(SKIP)

INTERFACE = "org.freedesktop.Notifications"


class FakeNotifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.next_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app_name": str(app_name), "summary": str(summary), "body": str(body)},
                                 ensure_ascii=False) + "\n")
        return dbus.UInt32(self.next_id)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "kestrane tests", "1.0", "1.2")

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    if len(sys.argv) < 2:
        print("usage: fake_notifications.py <command...>")
        return 2
    descriptor, log = tempfile.mkstemp(prefix="notifications-", suffix=".log")
    os.close(descriptor)
    try:
        return serve(log, sys.argv[1:])
    finally:
        os.remove(log)


def serve(log, command):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    try:
        bus = dbus.SessionBus()
    except dbus.exceptions.DBusException as error:
        print(f"SKIP: no session bus: {error}")
        return SKIP
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    service = FakeNotifications(bus, log)
    child = subprocess.Popen(command, env={**os.environ, "KESTRANE_TEST_NOTIFICATION_LOG": log})
    loop = GLib.MainLoop()
    status = []

    def ended(_pid, wait_status):
        status.append(os.waitstatus_to_exitcode(wait_status))
        loop.quit()

    # The service answers until the command ends: the main loop learns of that from the child's own exit.
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    del service, name
    code = status[0]
    return 128 - code if code < 0 else code


if __name__ == "__main__":
    sys.exit(main())
