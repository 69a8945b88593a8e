// Wiping what held a secret, in a way the compiler keeps.
#pragma once

#include <sodium.h>

#include <string>
#include <vector>

namespace coursekit::sys {

// All of the string's buffer, not only its current length: what was erased from the end is
// still there.
inline void wipe(std::string& s) noexcept {
    s.resize(s.capacity());
    sodium_memzero(s.data(), s.size());
    s.clear();
}

template <typename T>
void wipe(std::vector<T>& v) noexcept {
    sodium_memzero(v.data(), v.capacity() * sizeof(T));
    v.clear();
}

// Wipes the string when the scope ends, whichever way.
class WipedAtEnd {
public:
    explicit WipedAtEnd(std::string& s) : s_(s) {}
    WipedAtEnd(const WipedAtEnd&) = delete;
    WipedAtEnd& operator=(const WipedAtEnd&) = delete;
    ~WipedAtEnd() { wipe(s_); }

private:
    std::string& s_;
};

}  // namespace coursekit::sys
