#include "BodyDecoding.h"

#include "TransferError.h"
#include "UrlText.h"
#include "text/Ascii.h"
#include "values/HeaderText.h"

#include <coursekit/log.h>

#include <coursekit/headers.h>

#include <brotli/decode.h>
#include <zlib.h>

#ifdef _WIN32
#include "system/Windows.h"
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace coursekit {
namespace {

std::string charset_of(const Headers& headers) {
    const auto type = headers.get("Content-Type");
    if (!type) return {};
    const std::string lower = ascii::lower(*type);
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string cs = type->substr(at + 8);
    cs = cs.substr(0, cs.find(';'));
    cs = std::string(trim_header_value(cs));
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
}

bool is_utf8_name(std::string_view name) {
    const std::string cs = ascii::lower(name);
    return cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii";
}

#ifdef _WIN32
// Windows has no iconv: the charsets that pages declare, by the code pages that decode them.
// 1200 and 1201 (UTF-16) are not open to MultiByteToWideChar and are read directly.
struct CodePage {
    std::string_view name;
    UINT code_page;
};
constexpr CodePage code_pages[] = {
    {"gbk", 936},           {"gb2312", 936},         {"cp936", 936},
    {"x-gbk", 936},         {"gb18030", 54936},      {"big5", 950},
    {"cp950", 950},         {"shift_jis", 932},      {"shift-jis", 932},
    {"sjis", 932},          {"x-sjis", 932},         {"windows-31j", 932},
    {"cp932", 932},         {"euc-jp", 20932},       {"euc-kr", 949},
    {"cp949", 949},         {"ks_c_5601-1987", 949}, {"iso-8859-1", 28591},
    {"latin1", 28591},      {"iso-8859-2", 28592},   {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},   {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},  {"iso-8859-8", 28598},   {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605},  {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252},  {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255},  {"windows-1256", 1256},
    {"windows-1257", 1257}, {"windows-1258", 1258},  {"cp1252", 1252},
    {"koi8-r", 20866},      {"koi8-u", 21866},       {"utf-16le", 1200},
    {"utf-16be", 1201},     {"us-ascii", 20127},     {"ascii", 20127},
};

std::optional<UINT> code_page_of(const std::string& charset) {
    const std::string name = ascii::lower(charset);
    for (const auto& entry : code_pages)
        if (entry.name == name) return entry.code_page;
    return std::nullopt;
}

// Strict, as iconv is: an unpaired surrogate fails rather than becoming U+FFFD.
std::optional<std::string> utf16_to_utf8(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::optional<std::wstring> from_utf16(const std::string& bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::wstring wide(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto hi = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
        const auto lo = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
        wide[i] = static_cast<wchar_t>(hi << 8 | lo);
    }
    return wide;
}

std::optional<std::wstring> from_code_page(const std::string& bytes, UINT code_page) {
    // 20127 would turn a byte above 0x7F into another letter without failing.
    if (code_page == 20127)
        return std::any_of(bytes.begin(), bytes.end(), [](unsigned char ch) { return ch > 0x7F; })
                   ? std::nullopt
                   : std::optional<std::wstring>(std::wstring(bytes.begin(), bytes.end()));
    // Windows before Vista and Wine lack GB18030: GBK decodes its one- and two-byte part and
    // refuses the rest.
    if (code_page == 54936 && !::IsValidCodePage(code_page)) code_page = 936;
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) != n)
        return std::nullopt;
    return wide;
}
#else
struct IconvCloser {
    iconv_t cd;
    ~IconvCloser() { iconv_close(cd); }
};
#endif

[[noreturn]] void broken(std::string_view coding, std::string_view why) {
    throw TransferError(FailureKind::bad_answer,
                        "the " + std::string(coding) + " body of the answer " + std::string(why));
}

void append_checked(std::string& out, const unsigned char* data, std::size_t n, std::size_t limit,
                    std::string_view coding) {
    if (out.size() + n > limit) broken(coding, "is larger than " + std::to_string(limit >> 20) + " MiB once decoded");
    out.append(reinterpret_cast<const char*>(data), n);
}

class Inflater {
public:
    explicit Inflater(int window_bits) {
        if (inflateInit2(&z_, window_bits) != Z_OK) throw std::bad_alloc();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&z_); }

    // The whole stream inflated; nothing when it is not of this form.
    bool run(const std::string& in, std::string& out, std::size_t limit, std::string_view coding) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        unsigned char chunk[64 * 1024];
        for (;;) {
            z_.next_out = chunk;
            z_.avail_out = sizeof chunk;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            append_checked(out, chunk, sizeof chunk - z_.avail_out, limit, coding);
            if (rc == Z_STREAM_END) return true;
            if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) return false;
            if (rc == Z_BUF_ERROR && z_.avail_in == 0) broken(coding, "ends before its stream does");
            if (rc != Z_OK && rc != Z_BUF_ERROR) broken(coding, "cannot be inflated");
        }
    }

private:
    z_stream z_{};
};

std::string inflate_body(const std::string& in, std::size_t limit, bool gzip) {
    const std::string_view coding = gzip ? "gzip" : "deflate";
    if (in.size() > UINT32_MAX) broken(coding, "is too large");
    std::string out;
    if (Inflater(gzip ? 16 + MAX_WBITS : MAX_WBITS).run(in, out, limit, coding)) return out;
    // "deflate" is often sent without its zlib wrapper
    out.clear();
    if (!gzip && Inflater(-MAX_WBITS).run(in, out, limit, coding)) return out;
    broken(coding, "is not a valid stream");
}

std::string unbrotli(const std::string& in, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) throw std::bad_alloc();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    std::size_t available_in = in.size();
    std::string out;
    unsigned char chunk[64 * 1024];
    for (;;) {
        uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        const auto rc =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        append_checked(out, chunk, sizeof chunk - available_out, limit, "br");
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) broken("br", "ends before its stream does");
        if (rc == BROTLI_DECODER_RESULT_ERROR) broken("br", "is not a valid stream");
    }
}

}  // namespace

std::string decode_content(std::string body, std::string_view content_encoding, std::size_t limit) {
    if (body.empty()) return body;  // redirects and empty answers often name a coding all the same
    std::vector<std::string_view> codings;
    for (std::size_t start = 0; start <= content_encoding.size();) {
        const auto comma = std::min(content_encoding.find(',', start), content_encoding.size());
        if (const auto c = trim_header_value(content_encoding.substr(start, comma - start)); !c.empty())
            codings.push_back(c);
        start = comma + 1;
    }
    // the codings were applied in the order listed, so they come off in reverse
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        if (iequals(*it, "identity")) continue;
        if (iequals(*it, "gzip") || iequals(*it, "x-gzip"))
            body = inflate_body(body, limit, true);
        else if (iequals(*it, "deflate"))
            body = inflate_body(body, limit, false);
        else if (iequals(*it, "br"))
            body = unbrotli(body, limit);
        else
            throw TransferError(FailureKind::bad_answer, "the answer uses the content coding \"" + std::string(*it) +
                                                             "\", which this client did not ask for");
    }
    return body;
}

#ifdef _WIN32
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
    const auto code_page = code_page_of(charset);
    if (!code_page || bytes.size() > INT_MAX / 2) return std::nullopt;
    if (bytes.empty()) return std::string();
    const auto wide = *code_page == 1200 || *code_page == 1201 ? from_utf16(bytes, *code_page == 1201)
                                                               : from_code_page(bytes, *code_page);
    if (!wide) return std::nullopt;
    return utf16_to_utf8(*wide);
}
#else
std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    IconvCloser closer{cd};
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* dst = out.data();
    std::size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}
#endif

std::string decode_body(std::string body, const Headers& headers, const std::string& url, std::size_t limit) {
    if (const auto coding = headers.get("Content-Encoding")) {
        try {
            body = decode_content(std::move(body), *coding, limit);
        } catch (const TransferError& e) {
            throw TransferError(e.kind(), std::string(e.what()) + " (" + url_for_log(url) + ")");
        }
    }
    const std::string charset = charset_of(headers);
    if (is_utf8_name(charset)) return body;
    if (auto decoded = to_utf8(body, charset)) return std::move(*decoded);
    dev::warning("The answer of " + url_for_log(url) + " declares the charset " + charset +
                 ", which cannot be decoded; its body is kept as sent");
    return body;
}

}  // namespace coursekit
