// Windows has neither capabilities nor namespaces; the run is not fenced there (docs/windows.md).
#include "Lockdown.h"

namespace coursekit::sys::lockdown {

Dropped drop_capabilities() {
    Dropped dropped;
    dropped.why_not = "Windows has no capabilities to drop";
    return dropped;
}

bool user_namespaces_allowed(bool) { return false; }

Binding bind_read_only(const std::vector<std::filesystem::path>&, bool) {
    Binding binding;
    binding.why_not = "Windows has no mount namespaces";
    return binding;
}

}  // namespace coursekit::sys::lockdown
