/*
 * Packs bytes into gzip form in memory, in a single deflate call.
 */
#pragma once

#include <string>
#include <string_view>
#include <zlib.h>

namespace brokerly::test {

// One gzip member holding the bytes, as a service would send them.
inline std::string gzip_data(std::string_view bytes, int level = 6)
{
    z_stream stream {};
    // The added 16 selects a gzip wrapper instead of zlib's own.
    deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With room for the worst case, one Z_FINISH call completes.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}
