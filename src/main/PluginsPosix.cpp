#include "Plugins.h"

#include "PluginDescriptor.h"
#include "PluginLock.h"
#include "PythonHost.h"
#include "system/Files.h"
#include "system/Trust.h"

#include <coursekit/log.h>
#include <coursekit/plugin.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace coursekit::front {
namespace {
namespace fs = std::filesystem;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

struct CloseLibrary {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using Library = std::unique_ptr<void, CloseLibrary>;

std::string sys_error(int err) { return std::strerror(err); }

std::string owner_text(uid_t uid) {
    const std::string number = "uid " + std::to_string(uid);
    const auto name = sys::user_name(uid);
    return name ? *name + " (" + number + ")" : number;
}

// A file or folder opened for checking, and what to call it at the console.
struct Opened {
    sys::FileDescriptor fd;
    struct stat st {};
    fs::path shown;  // the path that was opened, or the target when it was reached through a link
    bool via_link = false;
};

fs::path fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A link is followed (pointing an entry into one's own tree, as a dotfiles set-up does, is
// usual), but only to name it at the console: what gets checked and used is the descriptor, so
// it is the link's target, and nothing can be swapped in after the check. O_NONBLOCK: a FIFO
// must not stall the start. No O_DIRECTORY: with O_NOFOLLOW it hides that the entry is a link.
std::optional<Opened> open_checked(int at, const std::string& name, const fs::path& shown) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    Opened opened{sys::FileDescriptor(::openat(at, name.c_str(), flags | O_NOFOLLOW)), {}, shown, false};
    if (opened.fd.get() < 0 && errno == ELOOP) {
        opened.fd = sys::FileDescriptor(::openat(at, name.c_str(), flags));
        opened.via_link = true;
    }
    if (opened.fd.get() < 0) return std::nullopt;
    if (::fstat(opened.fd.get(), &opened.st) != 0) {
        const int err = errno;
        opened.fd = sys::FileDescriptor(-1);
        errno = err;  // for the caller's message
        return std::nullopt;
    }
    if (opened.via_link) {
        std::error_code ec;
        if (auto target = fs::read_symlink(fd_path(opened.fd.get()), ec); !ec) opened.shown = target;
    }
    return opened;
}

// What another user could use to change the code that runs here, and the command that stops it.
struct Distrust {
    std::string problem;
    std::string fix;
};

std::optional<Distrust> distrust(const Opened& o) {
    const auto d = sys::distrust_of(o.st, o.shown);
    if (!d) return std::nullopt;
    if (d->why == sys::Distrust::Why::other_owner)
        return Distrust{"属于其他用户 " + owner_text(d->owner) + "，对方可随时改动其中的代码",
                        "确认内容可信后以管理员身份执行 chown " + sys::my_name() + " " + sys::shell_word(o.shown)};
    return Distrust{"可被同组或其他用户写入 (权限 " + sys::mode_text(d->mode) + ")，他们可借此改动本程序将要运行的代码",
                    "执行 chmod go-w " + sys::shell_word(o.shown)};
}

std::string kind_of(const Opened& o) {
    const char* kind = S_ISDIR(o.st.st_mode) ? "文件夹" : "文件";
    return (o.via_link ? std::string("链接指向的") : std::string()) + kind;
}

void check_trusted(const Opened& o, const std::string& name) {
    if (const auto d = distrust(o))
        throw cannot_load(name, kind_of(o) + " " + o.shown.string() + " " + d->problem + "；请" + d->fix);
}

bool is_python_file(const std::string& name) { return name.size() > 3 && name.ends_with(".py"); }

// The file that holds an entry's code, and whether it is Python source or a library.
struct CodeFile {
    Opened file;
    bool python = false;
    fs::path folder;   // a folder entry's own folder; empty for a file entry
    std::string name;  // the file's path inside the entry, as the lock names it
};

std::optional<Opened> open_inner(const Opened& folder, const char* name, const std::string& entry) {
    const fs::path inner = folder.shown / name;
    auto file = open_checked(folder.fd.get(), name, inner);
    if (!file) {
        if (errno == ENOENT) return std::nullopt;
        throw cannot_load(entry, "无法打开 " + inner.string() + ": " + sys_error(errno));
    }
    if (!S_ISREG(file->st.st_mode)) throw cannot_load(entry, file->shown.string() + " 不是文件");
    check_trusted(*file, entry);
    return file;
}

// An entry is a library or a .py file, or a folder holding plugin.so or plugin.py; each is
// checked before it is opened further, and the code before any of it (a library's
// constructors run at dlopen) can run.
CodeFile code_of(int functions, const std::string& name, const fs::path& dir) {
    auto entry = open_checked(functions, name, dir / name);
    if (!entry) throw cannot_load(name, "无法打开 " + (dir / name).string() + ": " + sys_error(errno));
    if (!S_ISDIR(entry->st.st_mode) && !S_ISREG(entry->st.st_mode))
        throw cannot_load(name, entry->shown.string() + " 既不是文件也不是文件夹");
    check_trusted(*entry, name);
    if (!S_ISDIR(entry->st.st_mode)) return CodeFile{std::move(*entry), is_python_file(name), {}, name};

    if (auto library = open_inner(*entry, "plugin.so", name))
        return CodeFile{std::move(*library), false, {}, "plugin.so"};
    if (auto script = open_inner(*entry, "plugin.py", name))
        return CodeFile{std::move(*script), true, entry->shown, "plugin.py"};
    throw cannot_load(name, "文件夹 " + entry->shown.string() + " 中既没有 plugin.so 也没有 plugin.py");
}

std::unique_ptr<FunctionPlugin> load_library(Opened file, const std::string& name) {
    // The descriptor, not the path: the file that was checked is the file that loads.
    const std::string by_fd = fd_path(file.fd.get()).string();
    Library library(::dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        std::string why = ::dlerror();
        if (const auto at = why.find(by_fd); at != std::string::npos)
            why.replace(at, by_fd.size(), file.shown.string());
        if (::access(by_fd.c_str(), F_OK) != 0) why += " (加载插件需要 /proc，请挂载 /proc)";
        throw cannot_load(name, why);
    }
    // glibc takes a dlopen of a name that a loaded library was opened under for that library: the
    // number must not name another file while this one may stay mapped, so it stays open.
    file.fd.release();
    ::dlerror();
    void* symbol = ::dlsym(library.get(), "coursekit_plugin");
    if (!symbol) throw cannot_load(name, file.shown.string() + " 不是 coursekit 插件 (没有 coursekit_plugin)");
    auto plugin = describe(reinterpret_cast<EntryPoint>(symbol), name,
                           reinterpret_cast<NeedsPoint>(::dlsym(library.get(), "coursekit_plugin_needs")));
    // Never unloaded: the descriptor and the code it points at are used until the program ends.
    library.release();
    return plugin;
}

// The source is read from the descriptor that was checked, as a library is loaded from it.
std::string read_source(const Opened& file, const std::string& name) {
    std::string code;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw cannot_load(name, "无法读取 " + file.shown.string() + ": " + sys_error(errno));
        if (n == 0) return code;
        code.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// A library's bytes as its descriptor holds them, from the start and leaving the offset alone.
std::string read_library(const Opened& file, const std::string& name) {
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::pread(file.fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw cannot_load(name, "无法读取 " + file.shown.string() + ": " + sys_error(errno));
        if (n == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::unique_ptr<FunctionPlugin> load_python(const CodeFile& code, const std::string& name, const LoadingLock* pins) {
    PythonSource source{name, code.file.shown, code.folder, read_source(code.file, name)};
    if (pins) refuse_changed_code(*pins, name, code.name, source.code);
    try {
        return python_host().load(source);
    } catch (const std::exception& e) {
        throw cannot_load(name, e.what());
    }
}

// `pins`: the lock that the entry's code must match, as it loads; none for the descriptor's reader.
std::unique_ptr<FunctionPlugin> load(int functions, const std::string& name, const fs::path& dir,
                                     const LoadingLock* pins) {
    CodeFile code = code_of(functions, name, dir);
    if (code.python) return load_python(code, name, pins);
    if (pins) refuse_changed_code(*pins, name, code.name, read_library(code.file, name));
    return load_library(std::move(code.file), name);
}

}  // namespace

std::vector<LoadedPlugin> load_plugins(const fs::path& dir, const UserLogger& log,
                                       const std::optional<std::string>& only) {
    std::vector<LoadedPlugin> plugins;
    auto folder = open_checked(AT_FDCWD, dir.string(), dir);
    if (folder && !S_ISDIR(folder->st.st_mode)) {
        folder.reset();
        errno = ENOTDIR;
    }
    if (!folder) {
        const int err = errno;
        if (err == ENOENT)
            no_function_folder(dir.string(), log);
        else
            cannot_list(dir.string(), sys_error(err), log);
        return plugins;
    }
    // Whoever may change the folder may add or replace any entry: nothing in it is trusted then.
    if (const auto d = distrust(*folder)) {
        const std::string shown = dir.string() + (folder->via_link ? " (指向 " + folder->shown.string() + ")" : "");
        const std::string text =
            "功能目录 " + shown + " " + d->problem + "，为安全起见其中的功能一律不加载；请" + d->fix;
        dev::error("No function loaded: " + text);
        log.error(text);
        return plugins;
    }
    Dir listing(::fdopendir(folder->fd.get()));
    if (!listing) {
        const int err = errno;
        cannot_list(dir.string(), sys_error(err), log);
        return plugins;
    }
    folder->fd.release();  // the listing owns it now
    const int at = ::dirfd(listing.get());
    const LoadingLock pins = lock_for_loading(dir);
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(listing.get());
        if (!item) {
            if (const int err = errno; err != 0) cannot_list(dir.string(), sys_error(err), log);
            break;
        }
        const std::string name = item->d_name;
        if (name == "." || name == ".." || name == lock_file_name || (only && name != *only)) continue;
        add_entry(plugins, name, log, [&] {
            refuse_changed(pins, dir, name);
            return load(at, name, dir, &pins);
        });
    }
    return plugins;
}

std::unique_ptr<FunctionPlugin> load_entry(const fs::path& dir, const std::string& name) {
    const sys::FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw cannot_load(name, "无法打开 " + dir.string() + ": " + sys_error(errno));
    return load(folder.get(), name, dir, nullptr);
}

}  // namespace coursekit::front
