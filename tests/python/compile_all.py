"""Compiles each Python file named on the command line, as the interpreter would before running it,
and fails on the first that does not compile. The byte code goes to a scratch folder: nothing is
written beside the sources."""
import os
import py_compile
import sys
import tempfile

with tempfile.TemporaryDirectory() as scratch:
    for number, source in enumerate(sys.argv[1:]):
        try:
            py_compile.compile(source, cfile=os.path.join(scratch, f"{number}.pyc"), doraise=True)
        except py_compile.PyCompileError as e:
            sys.exit(e.msg)
        print("compiles:", source)
if len(sys.argv) < 2:
    sys.exit("no Python files given")
