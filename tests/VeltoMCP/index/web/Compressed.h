#pragma once
// Answers of a web service that compresses them, as the notes server must decode them.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "TestHttpServer.h"

namespace velto::testing {

// `bytes` compressed as a web server sends them with Content-Encoding gzip, or deflate (the
// zlib format).
inline std::string compressed(const std::string& bytes, bool gzip = true) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline quill::test::ScriptedReply encoded(std::string body, std::string encoding) {
  quill::test::ScriptedReply reply = quill::test::ScriptedReply::json(std::move(body));
  reply.headers.emplace_back("Content-Encoding", std::move(encoding));
  return reply;
}

}  // namespace velto::testing
