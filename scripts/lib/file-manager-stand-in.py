#!/usr/bin/python3
"""A file manager's stand-in on a walk's own session bus.

Owns org.freedesktop.FileManager1 and answers its three methods as a file manager does, showing
nothing: each call is written to RECORD as one line, the method's name and then its URIs, separated
by tabs. Writes "ready" to standard output once the name is owned, so that a walk starts the program
only when the file manager answers. Ends on SIGTERM or when the bus goes away.
    file-manager-stand-in.py RECORD        (DBUS_SESSION_BUS_ADDRESS: the walk's bus)
"""
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    record_path = sys.argv[1]
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]

    def called(connection, sender, path, interface, method, parameters, invocation):
        uris, _startup = parameters.unpack()
        # One line a call, written whole and flushed before the answer: the walk reads the file once
        # the program has been answered.
        with open(record_path, "a", encoding="utf-8") as record:
            record.write("\t".join([method] + list(uris)) + "\n")
        invocation.return_value(None)

    def bus_acquired(connection, name):
        connection.register_object("/org/freedesktop/FileManager1", info, called, None, None)

    def name_acquired(connection, name):
        print("ready", flush=True)

    lost = []

    def name_lost(connection, name):
        print("file-manager-stand-in: could not own %s" % name, file=sys.stderr, flush=True)
        lost.append(name)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     bus_acquired, name_acquired, name_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 1 if lost else 0


if __name__ == "__main__":
    sys.exit(main())
