#!/usr/bin/python3
"""A VTE terminal for the tests, driven line by line on standard input.

Usage: vte_terminal.py COLUMNS ROWS DIRECTORY PROGRAM ARG...
Commands: "size COLUMNS ROWS", "type HEX", "show" (answers "cursor ROW COLUMN", then the
visible rows, then "end"), "quit". Every command is answered once it is done.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte  # noqa: E402


def main():
    columns, rows, directory, argv = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    terminal = Vte.Terminal()
    terminal.set_scroll_on_output(True)
    window = Gtk.Window()
    window.set_resizable(False)  # sized to the terminal: its allocation keeps the size set
    window.add(terminal)
    terminal.set_size(columns, rows)
    window.show_all()
    env = ["PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + directory]
    terminal.spawn_sync(Vte.PtyFlags.DEFAULT, directory, argv, env, GLib.SpawnFlags.DEFAULT,
                        None, None)

    def answer(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def show():
        top = int(terminal.get_vadjustment().get_value())
        column, row = terminal.get_cursor_position()
        lines = ["cursor %d %d" % (row - top + 1, column + 1)]
        for r in range(top, top + terminal.get_row_count()):
            text = terminal.get_text_range(r, 0, r, terminal.get_column_count(), None)[0]
            lines.append(text.rstrip("\n").rstrip(" "))
        lines.append("end")
        answer("\n".join(lines))

    # The window follows the terminal's size a moment later, and an allocation of the size
    # before can still come and take the terminal back to it: the size is set again until
    # it has held for a few checks, and only then answered.
    def resize(columns, rows):
        held = [0]

        def check():
            if terminal.get_column_count() != columns or terminal.get_row_count() != rows:
                held[0] = 0
                terminal.set_size(columns, rows)
                return True
            held[0] += 1
            if held[0] < 3:
                return True
            answer("ok")
            return False

        terminal.set_size(columns, rows)
        GLib.timeout_add(5, check)

    def run(words):
        if words[0] == "size":
            resize(int(words[1]), int(words[2]))
        elif words[0] == "type":
            terminal.feed_child(bytes.fromhex(words[1]) if len(words) > 1 else b"")
            answer("ok")
        elif words[0] == "show":
            show()
        else:
            answer("unknown")

    pending = bytearray()

    # Every whole line that came; the end of the input ends the terminal.
    def commands(source, condition):
        got = os.read(sys.stdin.fileno(), 4096)
        pending.extend(got)
        while b"\n" in pending:
            end = pending.index(b"\n")
            words = pending[:end].decode().split()
            del pending[: end + 1]
            if words and words[0] == "quit":
                got = b""
                break
            if words:
                run(words)
        if not got:
            Gtk.main_quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, commands)
    Gtk.main()


if __name__ == "__main__":
    main()
