// Undoing content codings, and refusing compressed bodies that stop part-way.
#include "net/BodyDecoding.h"
#include "net/TransferError.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

namespace coursekit {
namespace {

const std::string page = [] {
    std::string p = "<html><body><ul>";
    for (int i = 0; i < 2000; ++i) p += "<li>第 " + std::to_string(i) + " 章</li>";
    return p + "</ul></body></html>";
}();

std::string deflated(const std::string& in, int window_bits) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string brotli(const std::string& in) {
    std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                          reinterpret_cast<const uint8_t*>(in.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string half(const std::string& s) { return s.substr(0, s.size() / 2); }

struct Coded {
    const char* name;
    std::string body;
    const char* coding;
    bool whole;  // decodes to the page; otherwise fails
    friend void PrintTo(const Coded& c, std::ostream* os) { *os << c.name; }
};

class ContentDecoding : public ::testing::TestWithParam<Coded> {};

TEST_P(ContentDecoding, GivesThePageOrFails) {
    const auto& c = GetParam();
    if (c.whole) {
        EXPECT_EQ(decode_content(c.body, c.coding, 64u << 20), page);
    } else {
        EXPECT_THROW(decode_content(c.body, c.coding, 64u << 20), TransferError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentDecoding,
    ::testing::Values(Coded{"Gzip", deflated(page, 16 + MAX_WBITS), "gzip", true},
                      Coded{"GzipCutShort", half(deflated(page, 16 + MAX_WBITS)), "gzip", false},
                      Coded{"GzipWithoutItsTrailer",
                            deflated(page, 16 + MAX_WBITS).substr(0, deflated(page, 16 + MAX_WBITS).size() - 4), "gzip",
                            false},
                      Coded{"Deflate", deflated(page, MAX_WBITS), "deflate", true},
                      Coded{"RawDeflate", deflated(page, -MAX_WBITS), "Deflate", true},
                      Coded{"DeflateCutShort", half(deflated(page, MAX_WBITS)), "deflate", false},
                      Coded{"Brotli", brotli(page), "br", true},
                      Coded{"BrotliCutShort", half(brotli(page)), "br", false},
                      Coded{"TwoCodings", brotli(deflated(page, 16 + MAX_WBITS)), "gzip, br", true},
                      Coded{"Identity", page, " identity ", true}, Coded{"NotCompressedAtAll", page, "gzip", false},
                      Coded{"UnknownCoding", page, "compress", false}),
    [](const auto& info) { return info.param.name; });

TEST(ContentDecodingLimits, EmptyBodyAndDecodedSizeLimit) {
    EXPECT_EQ(decode_content("", "gzip", 10), "");
    EXPECT_THROW(decode_content(deflated(std::string(1 << 20, 'a'), 16 + MAX_WBITS), "gzip", 1000), TransferError);
}

}  // namespace
}  // namespace coursekit
