// Strict UTF-8 decoding. libxml2's decoder accepts stray continuation bytes, overlong forms and
// surrogates, which would let text that is not UTF-8 into config.yml and the menu.
#pragma once

#include <cstddef>
#include <string_view>

namespace coursekit::utf8 {

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0: the bytes at that place are not UTF-8
};

constexpr Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t cp = 0, least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2, cp = b0 & 0x1F, least = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        length = 3, cp = b0 & 0x0F, least = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        length = 4, cp = b0 & 0x07, least = 0x10000;
    else
        return {};
    if (left < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

// The offset of the first byte that is not UTF-8, or npos.
constexpr std::size_t first_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (d.length == 0) return i;
        i += d.length;
    }
    return std::string_view::npos;
}

}  // namespace coursekit::utf8
