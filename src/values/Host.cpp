#include "Host.h"

#include "text/Ascii.h"

#include <libpsl.h>

#include <algorithm>
#include <memory>

namespace coursekit {
namespace {

bool digits(std::string_view s, std::string_view allowed = "0123456789") {
    return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

// A name whose last label is a number is read as an IPv4 address (10.1 and 0x0a.1 are ones too).
bool reads_as_ipv4(std::string_view name) {
    const std::string_view last = name.substr(name.rfind('.') + 1);
    if (last.starts_with("0x") || last.starts_with("0X")) return digits(last.substr(2), "0123456789abcdefABCDEF");
    return digits(last);
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (std::size_t start = 0; start <= name.size();) {
        const auto end = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, end - start);
        const bool letters = std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (label.empty() || label.size() > 63 || !letters || label.front() == '-' || label.back() == '-') return false;
        start = end + 1;
    }
    return true;
}

// The Public Suffix List as libcurl reads it (the newer of the built-in list and the system's),
// loaded once.
const psl_ctx_t* public_suffixes() {
    struct Free {
        void operator()(psl_ctx_t* list) const { psl_free(list); }
    };
    static const std::unique_ptr<psl_ctx_t, Free> list(psl_latest(nullptr));
    if (!list) throw std::runtime_error("无法读取公共后缀列表 (libpsl)");
    return list.get();
}

}  // namespace

std::uint16_t parse_port(std::string_view text) {
    if (!digits(text) || text.size() > 5) throw HostError("端口 " + std::string(text) + " 不是 1 到 65535 的数");
    const unsigned long port = std::stoul(std::string(text));
    if (port < 1 || port > 65535) throw HostError("端口 " + std::string(text) + " 不是 1 到 65535 的数");
    return static_cast<std::uint16_t>(port);
}

Host Host::parse(std::string_view text, Scheme scheme) {
    Host h;
    h.scheme_ = scheme;
    std::string_view name = text, port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) throw HostError("主机 " + std::string(text) + " 的 [ 没有对应的 ]");
        name = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            throw HostError("主机 " + std::string(text) + " 的 ] 之后应为端口");
        if (!rest.empty()) port = rest.substr(1);
        if (!digits(name, "0123456789abcdefABCDEF:.") || name.find(':') == std::string_view::npos)
            throw HostError(std::string(name) + " 不是 IPv6 地址");
        h.address_ = true;
        h.name_ = ascii::lower(name);
        if (!rest.empty()) h.port_ = parse_port(port);
        return h;
    }
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        name = text.substr(0, colon);
        h.port_ = parse_port(text.substr(colon + 1));
    }
    h.name_ = ascii::lower(name);
    if (!valid_name(h.name_))
        throw HostError("主机名 " + std::string(name) + " 不合规则（各段 1 到 63 个字母、数字或 -，段首段尾不是 -）");
    h.address_ = reads_as_ipv4(h.name_);
    if (!h.address_)
        if (const char* domain = psl_registrable_domain(public_suffixes(), h.name_.c_str())) h.registrable_ = domain;
    return h;
}

bool within_domain(std::string_view name, std::string_view domain) {
    if (domain.empty() || !name.ends_with(domain)) return false;
    return name.size() == domain.size() || name[name.size() - domain.size() - 1] == '.';
}

bool Host::within(std::string_view domain) const { return within_domain(name_, ascii::lower(domain)); }

}  // namespace coursekit
