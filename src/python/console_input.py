"""Console input for the plug-ins.

The program's console reads standard input itself, so a second reader with a buffer of its own
(Python's sys.stdin) would take lines meant for the menu. input() and sys.stdin go through the
console instead. Run once, when the interpreter starts.
"""
import builtins, io, os, sys
import coursekit

class ConsoleInput(io.TextIOBase):
    encoding = "utf-8"

    def readable(self):
        return True

    def readline(self, size=-1):
        try:
            return coursekit.Console.instance().prompt("") + "\n"
        except coursekit.InputEnded:
            return ""

    def read(self, size=-1):
        return "".join(iter(self.readline, ""))

    def isatty(self):
        return os.isatty(0)

    def fileno(self):
        return 0

def console_prompt(prompt=""):
    return coursekit.Console.instance().prompt(str(prompt))

builtins.input = console_prompt
sys.stdin = ConsoleInput()
