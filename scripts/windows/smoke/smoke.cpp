// Smoke check of the cross-built Windows libraries (scripts/deps/build-deps windows).
//
//   smoke.exe                  runs every check below, prints one line each and
//                              "N passed, N failed"; exits 1 when any failed
//   smoke.exe URL CAFILE       fetches URL over libcurl with CURLOPT_CAINFO=CAFILE
//                              and prints the outcome; exits 0 only on HTTP 200
//
// Each check goes through the library's real code path (no mocks): libcurl's
// version and TLS backend, libxml2's HTML parser and XPath (UTF-8 and Latin-1
// input, since the library is built without iconv), yaml-cpp, RE2, libsodium's
// secretbox, nettle's DES and brotli's decoder.
#include <brotli/decode.h>
#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <nettle/des.h>
#include <re2/re2.h>
#include <sodium.h>
#include <yaml-cpp/yaml.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Returns "" on success, otherwise what went wrong.
using Check = std::function<std::string()>;

std::string curl_info() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    std::printf("    libcurl %s, ssl: %s, zlib: %s, brotli: %s\n", v->version,
                v->ssl_version ? v->ssl_version : "(none)", v->libz_version ? v->libz_version : "(none)",
                v->brotli_version ? v->brotli_version : "(none)");
    if (!v->ssl_version || !std::strstr(v->ssl_version, "Schannel")) return "TLS backend is not Schannel";
    if (!(v->features & CURL_VERSION_LIBZ)) return "no gzip decoding";
    if (!(v->features & CURL_VERSION_BROTLI)) return "no brotli decoding";
    bool https = false;
    for (const char* const* p = v->protocols; *p; ++p) https = https || std::strcmp(*p, "https") == 0;
    if (!https) return "no https";
    CURL* c = curl_easy_init();
    if (!c) return "curl_easy_init failed";
    // Options the program relies on must be known to this build.
    CURLcode rc = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, br");
    curl_easy_cleanup(c);
    return rc == CURLE_OK ? "" : std::string("setopt: ") + curl_easy_strerror(rc);
}

// Parses html (declared in encoding, may be null) and returns the text XPath expr selects.
std::string html_text(const std::string& html, const char* encoding, const char* expr, std::string& error) {
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "smoke.html", encoding,
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) {
        error = "htmlReadMemory failed";
        return "";
    }
    std::string text;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathObjectPtr obj = ctx ? xmlXPathEvalExpression(BAD_CAST expr, ctx) : nullptr;
    if (obj && obj->nodesetval && obj->nodesetval->nodeNr == 1) {
        xmlChar* s = xmlNodeGetContent(obj->nodesetval->nodeTab[0]);
        text = reinterpret_cast<const char*>(s);
        xmlFree(s);
    } else {
        error = "XPath did not select exactly one node";
    }
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return text;
}

std::string libxml2_html() {
    struct Case {
        const char* name;
        std::string html;
        const char* encoding;
        std::string want;  // UTF-8
    };
    const std::vector<Case> cases = {
        {"utf-8 meta",
         "<html><head><meta charset=\"utf-8\"></head><body><p class=\"x\">caf\xc3\xa9 \xe2\x9c\x93</p><p>b</p>",
         nullptr, "caf\xc3\xa9 \xe2\x9c\x93"},
        {"utf-8 argument", "<p class=\"x\">\xc3\xa9t\xc3\xa9</p>", "UTF-8", "\xc3\xa9t\xc3\xa9"},
        {"latin-1 meta",
         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>"
         "<body><p class=\"x\">caf\xe9</p></body></html>",
         nullptr, "caf\xc3\xa9"},
        {"entities", "<p class=\"x\">a&amp;b&eacute;&#x2713;</p>", "UTF-8", "a&b\xc3\xa9\xe2\x9c\x93"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::string got = html_text(c.html, c.encoding, "//p[@class='x']", error);
        if (!error.empty()) return std::string(c.name) + ": " + error;
        if (got != c.want) return std::string(c.name) + ": got \"" + got + "\"";
    }
    return "";
}

std::string yaml() {
    YAML::Node n = YAML::Load("course: \"Caf\xc3\xa9\"\nweeks: [1, 2, 3]\nnested: {deep: true}\n");
    if (n["course"].as<std::string>() != "Caf\xc3\xa9") return "scalar";
    if (n["weeks"].size() != 3 || n["weeks"][2].as<int>() != 3) return "sequence";
    if (!n["nested"]["deep"].as<bool>()) return "map";
    try {
        YAML::Load("a: [1, 2");
        return "accepted unclosed flow sequence";
    } catch (const YAML::ParserException&) {}
    return "";
}

std::string re2_match() {
    int n = 0;
    std::string word;
    if (!RE2::FullMatch("course-42", R"(course-(\d+))", &n) || n != 42) return "FullMatch";
    if (!RE2::PartialMatch("le caf\xc3\xa9 ouvert", R"((\pL+) ouvert)", &word) || word != "caf\xc3\xa9")
        return "UTF-8 class";
    RE2 bad("(unclosed", RE2::Quiet);
    if (bad.ok()) return "accepted a broken pattern";
    return "";
}

std::string sodium_secretbox() {
    if (sodium_init() < 0) return "sodium_init";
    unsigned char key[crypto_secretbox_KEYBYTES];
    unsigned char nonce[crypto_secretbox_NONCEBYTES];
    crypto_secretbox_keygen(key);
    randombytes_buf(nonce, sizeof nonce);
    const std::string msg = "session cookie";
    std::vector<unsigned char> box(msg.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), nonce, key);
    std::string back(msg.size(), '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(back.data()), box.data(), box.size(), nonce, key) !=
            0 ||
        back != msg)
        return "round trip";
    box[0] ^= 1;
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(back.data()), box.data(), box.size(), nonce, key) ==
        0)
        return "accepted a tampered box";
    return "";
}

std::string nettle_des() {
    // The classic worked example of DES (key 133457799BBCDFF1).
    const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t want[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    des_ctx ctx;
    if (!des_set_key(&ctx, key)) return "des_set_key refused the key";
    uint8_t out[8];
    des_encrypt(&ctx, sizeof out, out, plain);
    if (std::memcmp(out, want, sizeof out) != 0) return "wrong ciphertext";
    uint8_t back[8];
    des_decrypt(&ctx, sizeof back, back, out);
    return std::memcmp(back, plain, sizeof back) == 0 ? "" : "wrong plaintext";
}

std::string brotli_decode() {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!s) return "BrotliDecoderCreateInstance";
    BrotliDecoderDestroyInstance(s);
    // "coursekit coursekit coursekit coursekit brotli\n", quality 11.
    const uint8_t in[] = {0x1b, 0x2e, 0x00, 0xf8, 0x8d, 0x54, 0xb5, 0xbf, 0x54, 0x58, 0xa3, 0xcb, 0x34, 0x10, 0xb6,
                          0x26, 0xc4, 0x10, 0x4d, 0xca, 0x91, 0x0a, 0xd8, 0x92, 0x12, 0x61, 0xe4, 0x78, 0x46, 0x1b};
    uint8_t out[128];
    size_t n = sizeof out;
    if (BrotliDecoderDecompress(sizeof in, in, &n, out) != BROTLI_DECODER_RESULT_SUCCESS) return "decompress";
    if (std::string(reinterpret_cast<char*>(out), n) != "coursekit coursekit coursekit coursekit brotli\n")
        return "wrong output";
    n = sizeof out;
    if (BrotliDecoderDecompress(sizeof in - 3, in, &n, out) == BROTLI_DECODER_RESULT_SUCCESS)
        return "accepted a truncated stream";
    return "";
}

std::string zlib_check() {
    std::printf("    zlib %s\n", zlibVersion());
    return zlibVersion()[0] == ZLIB_VERSION[0] ? "" : "header and library disagree";
}

size_t keep(char* data, size_t size, size_t n, void* body) {
    static_cast<std::string*>(body)->append(data, size * n);
    return size * n;
}

int fetch(const char* url, const char* cafile) {
    CURL* c = curl_easy_init();
    std::string body;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_CAINFO, cafile);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::printf("fetch %s: curl %d (%s) %s; HTTP %ld; %zu bytes\n", url, static_cast<int>(rc), curl_easy_strerror(rc),
                error, status, body.size());
    curl_easy_cleanup(c);
    return rc == CURLE_OK && status == 200 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::puts("curl_global_init failed");
        return 1;
    }
    if (argc == 3) return fetch(argv[1], argv[2]);
    xmlInitParser();

    const std::vector<std::pair<const char*, Check>> checks = {
        {"libcurl", curl_info},
        {"libxml2 html+xpath", libxml2_html},
        {"yaml-cpp", yaml},
        {"re2", re2_match},
        {"libsodium secretbox", sodium_secretbox},
        {"nettle des", nettle_des},
        {"brotli decoder", brotli_decode},
        {"zlib", zlib_check},
    };
    int passed = 0, failed = 0;
    for (const auto& [name, check] : checks) {
        std::string error;
        try {
            error = check();
        } catch (const std::exception& e) {
            error = std::string("exception: ") + e.what();
        }
        if (error.empty()) {
            ++passed;
            std::printf("ok   %s\n", name);
        } else {
            ++failed;
            std::printf("FAIL %s: %s\n", name, error.c_str());
        }
    }
    xmlCleanupParser();
    curl_global_cleanup();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
