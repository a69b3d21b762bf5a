/*
 * Runs TFrameWriter and TFrameReader over an in-memory transport pair, writing on end a and
 * reading on end b. A frame is a four-byte big-endian length, which counts the kind byte, then the
 * kind and the payload. Shutting end a down ends the stream: between frames Next returns false,
 * and inside a frame it throws. Other cases check the per-kind size limits, deadlines, SetLimits,
 * and the JSON rules in ParseMessage and DumpJson.
 */
#include <gtest/gtest.h>

#include <string>

#include "rpc/Frame.h"
#include "support/MemoryTransport.h"

namespace korvid::rpc {
namespace {

// Big-endian length, then the kind byte; Header(5, 'X') gives 00 00 00 05 'X', and length 5 means
// the kind plus four payload bytes.
std::string Header(uint32_t length, char kind) {
  return {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
          static_cast<char>(length >> 8), static_cast<char>(length), kind};
}

struct TPipeEnds {
  TPipeEnds() {
    auto p = TMemoryTransport::Pair();
    a = std::move(p.first);
    b = std::move(p.second);
  }
  std::unique_ptr<TMemoryTransport> a, b;
};

TEST(RpcFrame, FramesSurviveTheRoundTripInOrder) {
  TPipeEnds ends;
  TFrameWriter writer(*ends.a);
  std::string big(3 * kIoBufferSize + 17, 'x');
  // i * 7 cast to char runs through every byte value, so data frames are checked as binary and not
  // as text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writer.WriteData("ab", 2);
  writer.WriteJson(R"({"type":"x"})");  // a JSON frame flushes buffered data before it
  writer.WriteData(big.data(), big.size());
  // A zero-length data frame is written, and it must come back as a frame of its own.
  writer.WriteData(nullptr, 0);
  writer.Flush();
  ends.a->Shutdown();

  TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
  TFrame f;
  const std::pair<uint8_t, std::string> expected[] = {
      {kFrameData, "ab"}, {kFrameJson, R"({"type":"x"})"}, {kFrameData, big}, {kFrameData, ""}};
  for (const auto& [kind, payload] : expected) {
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f.Kind, kind);
    EXPECT_EQ(f.Payload, payload);
  }
  // With no partial frame left after the shutdown, Next returns false instead of throwing.
  EXPECT_FALSE(reader.Next(f));
}

TEST(RpcFrame, ReaderRejectsBadHeadersBeforeReadingPayload) {
  struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {Header(0, 'J'), "Frame length 0 is invalid; it counts the kind byte"},
      {Header(5, 'X') + "abcd", "Unknown frame kind 0x58"},
      {Header(5, '\0') + "abcd", "Unknown frame kind 0x00"},
      {Header(kMaxJsonPayload + 2, 'J'),
       "JSON frame of 16777217 bytes exceeds the limit of 16777216 bytes"},
      {Header(kMaxDataPayload + 2, 'D'),
       "Data frame of 1048577 bytes exceeds the limit of 1048576 bytes"},
  };
  // Each case uses a fresh pipe, and the error must come from the header alone; length
  // kMaxJsonPayload + 2 is a payload one byte over, 16777217 against 16777216.
  for (const auto& c : cases) {
    TPipeEnds ends;
    ends.a->Write(c.bytes.data(), c.bytes.size());
    TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
    TFrame f;
    try {
      reader.Next(f);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const EProtocolError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RpcFrame, LimitsAreInclusive) {
  TPipeEnds ends;
  std::string payload(kMaxDataPayload, 'd');
  // Length kMaxDataPayload + 1 is the largest payload plus the kind byte, and it must be accepted.
  std::string bytes = Header(kMaxDataPayload + 1, 'D') + payload;
  std::thread writer([&] {
    ends.a->Write(bytes.data(), bytes.size());
    ends.a->Shutdown();
  });
  TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
  TFrame f;
  ASSERT_TRUE(reader.Next(f));
  EXPECT_EQ(f.Payload.size(), kMaxDataPayload);
  writer.join();
}

TEST(RpcFrame, ConnectionEndingInsideAFrameIsAnErrorNotAnEnd) {
  // The first text holds two bytes of a header; the second announces 9 payload bytes and sends
  // only 3.
  for (std::string bytes : {std::string("\0\0", 2), Header(10, 'J') + "abc"}) {
    TPipeEnds ends;
    ends.a->Write(bytes.data(), bytes.size());
    ends.a->Shutdown();
    TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
    TFrame f;
    EXPECT_THROW(reader.Next(f), ERpcError) << bytes.size();
  }
}

TEST(RpcFrame, DeadlinePassesWithoutACompleteFrame) {
  TPipeEnds ends;
  // Length 10 announces 9 payload bytes, only 2 arrive, and the transport stays open, so only the
  // deadline can end the wait.
  std::string partial = Header(10, 'J') + "ab";
  ends.a->Write(partial.data(), partial.size());
  TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
  TFrame f;
  EXPECT_THROW(reader.Next(f, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
               ETimeoutError);
}

TEST(RpcFrame, MessagesMustBeOneJsonObject) {
  struct {
    std::string payload;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {R"({"type":"call","x":[1,{"y":"]]]"}]})", nullptr},
      {"\xEF\xBB\xBF{}", "JSON payload starts with a byte-order mark"},
      {"[1,2]", "JSON payload is not an object"},
      {"\"text\"", "JSON payload is not an object"},
      {"{\"a\":", "JSON payload does not parse"},
      {"{} {}", "JSON payload does not parse"},
      // The JSON library stops reading at a NUL byte; what follows must not
      // slip through unread.
      {std::string("{}\0{{{", 5), "JSON payload holds a NUL byte"},
      {std::string("{\"a\":\"x\0\"}", 10), "JSON payload holds a NUL byte"},
      {"", "JSON payload does not parse"},
      {"{\"a\":\"\xFF\"}", "JSON payload does not parse"},
      {"{\"a\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
       "JSON payload is nested too deeply"},
      {"{\"a\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}",
       nullptr},
  };
  for (const auto& c : cases) {
    // A nullptr message marks a case that ParseMessage must accept.
    if (!c.message) {
      EXPECT_NO_THROW(ParseMessage(c.payload)) << c.payload;
      continue;
    }
    try {
      ParseMessage(c.payload);
      ADD_FAILURE() << "accepted " << c.payload;
    } catch (const EProtocolError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.payload;
    }
  }
}

// Memory follows the bytes that arrived, not the length a frame announces: a
// peer that announces the largest frame and sends a few bytes costs little.
TEST(RpcFrame, PayloadGrowsWithArrivedBytesNotAnnouncedLength) {
  for (size_t sent : {size_t{7}, size_t{100000}}) {
    SCOPED_TRACE(sent);
    TPipeEnds ends;
    // The header announces the largest JSON payload allowed, but only `sent` bytes follow before
    // the end.
    std::string bytes = Header(kMaxJsonPayload + 1, 'J') + std::string(sent, 'x');
    ends.a->Write(bytes.data(), bytes.size());
    ends.a->Shutdown();
    TFrameReader reader(*ends.b, kMaxJsonPayload, kMaxDataPayload);
    TFrame f;
    EXPECT_THROW(reader.Next(f), ERpcError);
    // Capacity must follow what arrived; with 7 bytes sent it stays at most 14 + 2 *
    // kIoBufferSize, whatever length was announced.
    EXPECT_LE(f.Payload.capacity(), 2 * sent + 2 * kIoBufferSize);
  }
}

TEST(RpcFrame, LimitsChangeForTheFollowingFrames) {
  TPipeEnds ends;
  TFrameWriter writer(*ends.a);
  // The text is 108 bytes: 6 for the opening, 100 letters and 2 to close, so it fits 200 but not
  // 50.
  const std::string big = "{\"x\":\"" + std::string(100, 'y') + "\"}";
  writer.WriteJson(big);
  writer.WriteJson(big);
  TFrameReader reader(*ends.b, 200, kMaxDataPayload);
  TFrame f;
  ASSERT_TRUE(reader.Next(f));
  // The new limits hold for the next frame read, not for the frame already read.
  reader.SetLimits(50, kMaxDataPayload);
  try {
    reader.Next(f);
    ADD_FAILURE() << "a frame over the new limit was read";
  } catch (const EProtocolError& e) {
    EXPECT_STREQ(e.what(), "JSON frame of 108 bytes exceeds the limit of 50 bytes");
  }
}

TEST(RpcFrame, DumpReplacesInvalidUtf8InsteadOfFailing) {
  // The byte 0xFF is replaced by EF BF BD, the UTF-8 form of U+FFFD, and no exception is thrown.
  EXPECT_EQ(DumpJson(TJson("a\xFF"
                           "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace korvid::rpc
