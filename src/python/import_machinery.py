"""How plug-ins find modules.

- The toolkit's source layout (utils, config, classis.*) is the toolkit under those module names,
  found last: a module of the same name that a plug-in brings or that is installed is the one
  imported.
- A folder plug-in is a package of its own, functions.<entry>; its modules are found, by the bare
  names its code imports them with, in its folder only, and kept in sys.modules under the
  package's name, so no plug-in sees another's modules and none replaces a module of the standard
  library or an installed one for anybody else.
- Its modules are compiled from their source: byte code is neither read from __pycache__ (where
  another could have put it) nor written there.

Run once, in globals of its own that the host keeps (plugin_modules, threads_left).
"""
import builtins, importlib, importlib.abc, importlib.machinery, importlib.util, os, sys
import coursekit


def _layout():
    k = coursekit
    return {
        "utils": {"doGet": k.doGet, "doPost": k.doPost, "xpath_first": k.xpath_first,
                  "direct_url": k.direct_url, "encrypt_des": k.encrypt_des},
        "config": {"GloConfig": k.GloConfig},
        "classis": {},
        "classis.User": {"User": k.User},
        "classis.Course": {"Course": k.Course, "ChapterUnit": k.ChapterUnit, "ChapterItem": k.ChapterItem},
        "classis.SelfException": {"LoginException": k.LoginException, "RequestException": k.RequestException},
        "classis.UserLogger": {"UserLogger": k.UserLogger},
    }


class LayoutModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def find_spec(self, name, path=None, target=None):
        if name not in _layout():
            return None
        parent = name.rpartition(".")[0]
        if parent and not getattr(sys.modules.get(parent), "__coursekit_toolkit__", False):
            return None  # a submodule of another package of that name
        return importlib.machinery.ModuleSpec(name, self, is_package=(name == "classis"))

    def create_module(self, wanted):
        return None

    def exec_module(self, module):
        module.__dict__.update(_layout()[module.__name__])
        module.__coursekit_toolkit__ = True


class PluginModules(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    def __init__(self):
        self.folders = {}  # package name of a folder plug-in -> its folder

    def owner_of(self, name):
        owners = [o for o in self.folders if name.startswith(o + ".")]
        return max(owners, key=len) if owners else None

    def find_spec(self, name, path=None, target=None):
        owner = self.owner_of(name)
        if owner is None:
            return None
        base = os.path.join(self.folders[owner], *name[len(owner) + 1:].split("."))
        if os.path.isfile(os.path.join(base, "__init__.py")):
            found = importlib.util.spec_from_file_location(
                name, os.path.join(base, "__init__.py"), loader=self, submodule_search_locations=[])
        elif os.path.isfile(base + ".py"):
            found = importlib.util.spec_from_file_location(name, base + ".py", loader=self)
        else:
            return None
        found.cached = None  # never byte code: no __pycache__ read or written
        return found

    def create_module(self, wanted):
        return None

    def trusted_source(self, owner, path):
        """The source of a plug-in's own module, read only while it and each folder between it and
        the plug-in's folder (which the loader has checked) are the user's or root's and nobody
        else may write them: the rule the loader holds plugin.py to."""
        folder = os.path.realpath(self.folders[owner])
        places = [path]
        parent = os.path.dirname(path)
        while os.path.realpath(parent) != folder and parent != os.path.dirname(parent):
            places.append(parent)
            parent = os.path.dirname(parent)
        for place in places[1:]:
            self.check(os.lstat(place), place)
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError as e:  # a link among them: the code would come from elsewhere
            raise ImportError(path + " 无法按原样读取（" + e.strerror + "）：为安全起见不载入") from None
        with os.fdopen(fd, "rb") as source:
            self.check(os.fstat(source.fileno()), path)
            return source.read()

    @staticmethod
    def check(st, place):
        import stat
        if st.st_uid not in (0, os.getuid()) or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise ImportError(place + " 不属于你或 root，或其他用户可以写入：为安全起见不载入")

    def exec_module(self, module):
        owner = self.owner_of(module.__name__)
        module.__builtins__ = sys.modules[owner].__builtins__
        origin = module.__spec__.origin
        code = compile(self.trusted_source(owner, origin), origin, "exec", dont_inherit=True)
        exec(code, module.__dict__)

    def own(self, folder, top):
        return (os.path.isfile(os.path.join(folder, top + ".py"))
                or os.path.isfile(os.path.join(folder, top, "__init__.py")))

    def builtins_for(self, owner, folder):
        """The builtins of a folder plug-in's code: an import of a name that its folder holds
        is an import of the plug-in's own module."""
        original = builtins.__import__

        def plugin_import(name, globals=None, locals=None, fromlist=(), level=0):
            if level == 0 and name:
                top = name.partition(".")[0]
                if owner + "." + top in sys.modules or self.own(folder, top):
                    if fromlist:
                        return original(owner + "." + name, globals, locals, fromlist, 0)
                    importlib.import_module(owner + "." + name)
                    return sys.modules[owner + "." + top]
            return original(name, globals, locals, fromlist, level)

        table = dict(builtins.__dict__)
        table["__import__"] = plugin_import
        return table

    def register(self, owner, folder):
        self.folders[owner] = folder
        return self.builtins_for(owner, folder)

    def forget(self, owner):
        self.folders.pop(owner, None)
        for name in [n for n in sys.modules if n == owner or n.startswith(owner + ".")]:
            del sys.modules[name]


# The plug-ins' own namespace: functions.<entry> is the plug-in of entry <entry>, and the import
# system looks a package's parents up by name.
functions = type(sys)("functions", "The function plug-ins of this run.")
functions.__path__ = []
sys.modules["functions"] = functions

plugin_modules = PluginModules()
sys.meta_path.insert(0, plugin_modules)
sys.meta_path.append(LayoutModules())


def threads_left():
    """The threads still running, and the plug-ins' ones not waited for at the end."""
    threading = sys.modules.get("threading")
    if threading is None:
        return []
    left = [t for t in threading.enumerate() if t is not threading.main_thread() and t.is_alive()]
    locks = getattr(threading, "_shutdown_locks", None)
    guard = getattr(threading, "_shutdown_locks_lock", None)
    if locks is not None and guard is not None:
        with guard:
            for t in left:
                locks.discard(getattr(t, "_tstate_lock", None))
    return [t.name + (" (daemon)" if t.daemon else "") for t in left]
