# The view of a header set held by reference: user.headers and course.headers.
# Run in the coursekit module's namespace when it is made; a comment, not a docstring, so that
# the module keeps its own __doc__.

import collections.abc as _abc


class SharedHeaders(_abc.MutableMapping):
    """A header set held by reference, as user.headers and course.headers are: a header set
    here is in every request made with it, the account's courses' included. Names compare
    without regard to case."""
    __slots__ = ("_store",)

    def __init__(self, headers=None):
        self._store = _HeaderStore()
        if headers is not None:
            self.update(headers)

    @classmethod
    def _holding(cls, store):
        view = cls.__new__(cls)
        view._store = store
        return view

    def __getitem__(self, name):
        value = self._store.get(name) if isinstance(name, str) else None
        if value is None:
            raise KeyError(name)
        return value

    def __setitem__(self, name, value):
        self._store.set(name, value)

    def __delitem__(self, name):
        if not (isinstance(name, str) and self._store.erase(name)):
            raise KeyError(name)

    def __iter__(self):
        return iter(self._store.names())

    def __len__(self):
        return len(self._store)

    def copy(self):
        """A dict of the entries, apart from the set."""
        return dict(self.items())

    def __repr__(self):
        return f"SharedHeaders({self.copy()!r})"
