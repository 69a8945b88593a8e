// DPAPI's output on Windows: allocated with LocalAlloc, and wiped before it is freed, as it may
// hold a key or a cookie in the clear.
#pragma once

#ifdef _WIN32

#include "Windows.h"

#include <wincrypt.h>

#include <cstddef>
#include <string>

namespace coursekit::sys {

class DpapiBlob {
public:
    DpapiBlob() = default;
    DpapiBlob(const DpapiBlob&) = delete;
    DpapiBlob& operator=(const DpapiBlob&) = delete;
    ~DpapiBlob() {
        if (!blob_.pbData) return;
        ::SecureZeroMemory(blob_.pbData, blob_.cbData);
        ::LocalFree(blob_.pbData);
    }
    DATA_BLOB* out() { return &blob_; }
    const unsigned char* data() const { return blob_.pbData; }
    std::size_t size() const { return blob_.cbData; }
    std::string text() const { return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData); }

private:
    DATA_BLOB blob_{};
};

}  // namespace coursekit::sys

#endif
