# The live views of config.yml's tree, ConfigMap and ConfigList.
# Run in the coursekit module's namespace when it is made; a comment, not a docstring, so that
# the module keeps its own __doc__.

import collections.abc as _abc


def _config_value(path):
    kind = _config_kind(path)
    if kind == "map":
        return ConfigMap(path)
    if kind == "list":
        return ConfigList(path)
    return _config_scalar(path)


class ConfigMap(_abc.MutableMapping):
    """A mapping of config.yml's tree, live: what is set here is the program's setting, saved
    when the user leaves through the menu."""
    __slots__ = ("_path",)

    def __init__(self, _path=()):
        self._path = tuple(_path)

    def __getitem__(self, key):
        if not isinstance(key, str):
            raise KeyError(key)
        return _config_value(self._path + (key,))

    def __setitem__(self, key, value):
        _config_set(self._path, key, value)

    def __delitem__(self, key):
        _config_delete(self._path, key)

    def __iter__(self):
        return iter(_config_keys(self._path))

    def __len__(self):
        return _config_len(self._path)

    def setdefault(self, key, default=None):
        """As dict.setdefault, but what it gives is the tree's own value, live."""
        if key not in self:
            self[key] = default
        return self[key]

    def copy(self):
        """The mapping as plain dicts and lists, apart from the tree."""
        return _config_plain(self._path)

    def __repr__(self):
        return f"ConfigMap({self.copy()!r})"


class ConfigList(_abc.MutableSequence):
    """A list of config.yml's tree, live."""
    __slots__ = ("_path",)

    def __init__(self, _path=()):
        self._path = tuple(_path)

    def _index(self, index):
        if not isinstance(index, int):
            raise TypeError(f"list indices must be integers, not {type(index).__name__}")
        size = len(self)
        if index < 0:
            index += size
        if not 0 <= index < size:
            raise IndexError("list index out of range")
        return index

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        return _config_value(self._path + (self._index(index),))

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            raise TypeError("assign items of a config.yml list one at a time")
        _config_set(self._path, self._index(index), value)

    def __delitem__(self, index):
        if isinstance(index, slice):
            for i in sorted(range(*index.indices(len(self))), reverse=True):
                _config_delete(self._path, i)
            return
        _config_delete(self._path, self._index(index))

    def __len__(self):
        return _config_len(self._path)

    def insert(self, index, value):
        _config_insert(self._path, index, value)

    def __eq__(self, other):
        if isinstance(other, _abc.Sequence) and not isinstance(other, (str, bytes)):
            return list(self) == list(other)
        return NotImplemented

    def copy(self):
        """The list as plain dicts and lists, apart from the tree."""
        return _config_plain(self._path)

    def __repr__(self):
        return f"ConfigList({self.copy()!r})"
