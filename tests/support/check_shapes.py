#!/usr/bin/env python3
"""Checks a JSON value against a record type of python/coursekit.pyi (a TypedDict, a list of
one, Optional, a Literal of status words...): its keys, required and not, and the types of their
values. Prints each difference and exits 1 when there is one.

usage: check_shapes.py STUB TYPE JSONFILE"""

import json
import sys
import types
import typing


def load_stub(path):
    stub = types.ModuleType("coursekit_stub")
    sys.modules[stub.__name__] = stub
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), stub.__dict__)
    return stub


def problems(value, hint, where):
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if hint is typing.Any:
        return []
    if origin is typing.Union:
        found = [problems(value, a, where) for a in args]
        return [] if any(not p for p in found) else [f"{where}: {value!r} is none of {hint}"]
    if origin is typing.Literal:
        return [] if value in args else [f"{where}: {value!r} is not one of {args}"]
    if hint is type(None):
        return [] if value is None else [f"{where}: {value!r} is not None"]
    if origin is list:
        if not isinstance(value, list):
            return [f"{where}: {value!r} is not a list"]
        return [p for i, v in enumerate(value) for p in problems(v, args[0], f"{where}[{i}]")]
    if typing.is_typeddict(hint):
        if not isinstance(value, dict):
            return [f"{where}: {value!r} is not an object ({hint.__name__})"]
        # The stub's annotations are strings: which keys NotRequired marks is read here.
        hints, required = {}, set()
        for key, h in typing.get_type_hints(hint, include_extras=True).items():
            marker = typing.get_origin(h)
            if marker in (typing.NotRequired, typing.Required):
                h = typing.get_args(h)[0]
            if marker is typing.Required or (hint.__total__ and marker is not typing.NotRequired):
                required.add(key)
            hints[key] = h
        found = [f"{where}: no key {k!r} ({hint.__name__})" for k in sorted(required - value.keys())]
        if hint.__total__:  # total=False records take what the platform adds
            found += [f"{where}: key {k!r} is not in {hint.__name__}" for k in sorted(value.keys() - hints.keys())]
        return found + [p for k in sorted(value.keys() & hints.keys()) for p in problems(value[k], hints[k], f"{where}.{k}")]
    if hint is float:
        return [] if isinstance(value, (int, float)) and not isinstance(value, bool) else [f"{where}: {value!r} is not a number"]
    if hint is int:
        return [] if isinstance(value, int) and not isinstance(value, bool) else [f"{where}: {value!r} is not an int"]
    return [] if isinstance(value, hint) else [f"{where}: {value!r} is not a {hint.__name__}"]


def main():
    stub_path, type_name, json_path = sys.argv[1:]
    stub = load_stub(stub_path)
    with open(json_path, encoding="utf-8") as f:
        value = json.load(f)
    found = problems(value, getattr(stub, type_name), type_name)
    for p in found:
        print(p)
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
