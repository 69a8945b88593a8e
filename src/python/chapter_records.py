# The chapter records of the module, item['depth'] and item.depth alike.
# Run in the coursekit module's namespace when it is made; a comment, not a docstring, so that
# the module keeps its own __doc__.

class _Record(dict):
    __slots__ = ()
    _fields = {}

    def __init__(self, *args, **kwargs):
        super().__init__({k: (list(v) if isinstance(v, list) else v) for k, v in self._fields.items()})
        self.update(*args, **kwargs)

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}") from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __repr__(self):
        return f"{type(self).__name__}({dict.__repr__(self)})"


class ChapterItem(_Record):
    """A chapter: name, depth, knowledge_id, job_count, available; by key or as attributes."""
    __slots__ = ()
    _fields = {"name": "", "depth": 0, "knowledge_id": "", "job_count": 0, "available": False}


class ChapterUnit(_Record):
    """A unit of the chapter tree: catalog_name and child_chapter; by key or as attributes."""
    __slots__ = ()
    _fields = {"catalog_name": "", "child_chapter": []}
