// The parser of bridge messages: what a page may send, and what it may not.
#include <gtest/gtest.h>

#include <random>

#include "ipc_request.hpp"

using webshell::detail::max_ipc_depth;
using webshell::detail::max_ipc_message;
using webshell::detail::parse_ipc_request;

namespace {

// Wraps a payload in an emit call with callback id 1 and error id 2.
std::string message(const std::string& payload) {
    return R"({"cmd":"plugin:event|emit","callback":1,"error":2,"payload":)" + payload + "}";
}

// A message of exactly `size` bytes.
std::string message_of_size(std::size_t size) {
    const std::string head = R"({"cmd":"plugin:event|emit","callback":1,"error":2,"payload":{"pad":")";
    const std::string tail = "\"}}";
    // The size must be at least the head and tail lengths together; anything smaller wraps the
    // unsigned subtraction around.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A message whose objects and arrays nest `levels` deep, itself included.
std::string nested(int levels) {
    // The outer message and its payload object count as two levels, so nested(4) gives a payload
    // of {"x":[[]]}: two objects plus two arrays. Levels below 2 would wrap the count.
    auto arrays = static_cast<std::size_t>(levels - 2);
    return message(R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}");
}

}  // namespace

TEST(IpcRequest, ParsesAWellFormedMessage) {
    // The largest 32-bit unsigned id is accepted as a callback, and 0 is accepted as an error id.
    auto request = parse_ipc_request(
        R"({"cmd":"plugin:event|listen","callback":4294967295,"error":0,"payload":{"event":"startup-status","handler":7}})");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request.value().cmd, "plugin:event|listen");
    EXPECT_EQ(request.value().callback, 4294967295u);
    EXPECT_EQ(request.value().error, 0u);
    EXPECT_EQ(request.value().payload, (nlohmann::json{{"event", "startup-status"}, {"handler", 7}}));

    // A missing payload and a null payload both become an empty object.
    for (const char* text : {R"({"cmd":"a","callback":1,"error":2})", R"({"cmd":"a","callback":1,"error":2,"payload":null})"}) {
        auto bare = parse_ipc_request(text);
        ASSERT_TRUE(bare) << text;
        EXPECT_EQ(bare.value().payload, nlohmann::json::object()) << text;
    }
    // Both limits are inclusive: a message of exactly the maximum size and one nested exactly to
    // the maximum depth parse.
    EXPECT_TRUE(parse_ipc_request(message_of_size(max_ipc_message)));
    EXPECT_TRUE(parse_ipc_request(nested(max_ipc_depth)));
}

TEST(IpcRequest, RefusesMalformedMessages) {
    // Each case pairs a name, printed on failure, with a message the parser must refuse. The id
    // cases show that ids must be plain non-negative integers that fit in 32 bits: 4294967296
    // fails, and so do 2.0 and 1e3, though both are whole. The cmd must be a non-empty string, the
    // payload an object, and all text valid UTF-8, escapes included.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "cmd=plugin:event|emit"},
        {"truncated", R"({"cmd":"a","callback":1,"error":2)"},
        {"trailing text", R"({"cmd":"a","callback":1,"error":2} x)"},
        {"array", R"([{"cmd":"a","callback":1,"error":2}])"},
        {"string", R"("{\"cmd\":\"a\",\"callback\":1,\"error\":2}")"},
        {"number", "42"},
        {"null", "null"},
        {"no cmd", R"({"callback":1,"error":2})"},
        {"empty cmd", R"({"cmd":"","callback":1,"error":2})"},
        {"numeric cmd", R"({"cmd":7,"callback":1,"error":2})"},
        {"null cmd", R"({"cmd":null,"callback":1,"error":2})"},
        {"array cmd", R"({"cmd":["a"],"callback":1,"error":2})"},
        {"no callback", R"({"cmd":"a","error":2})"},
        {"no error id", R"({"cmd":"a","callback":1})"},
        {"negative callback", R"({"cmd":"a","callback":-1,"error":2})"},
        {"negative error id", R"({"cmd":"a","callback":1,"error":-2})"},
        {"float callback", R"({"cmd":"a","callback":1.5,"error":2})"},
        {"float error id", R"({"cmd":"a","callback":1,"error":2.0})"},
        {"exponent id", R"({"cmd":"a","callback":1e3,"error":2})"},
        {"id over 32 bits", R"({"cmd":"a","callback":4294967296,"error":2})"},
        {"id over 64 bits", R"({"cmd":"a","callback":1,"error":18446744073709551616})"},
        {"string id", R"({"cmd":"a","callback":"1","error":2})"},
        {"boolean id", R"({"cmd":"a","callback":true,"error":2})"},
        {"array payload", message("[1,2]")},
        {"string payload", message(R"("text")")},
        {"number payload", message("3")},
        {"boolean payload", message("false")},
        {"invalid UTF-8 in cmd", "{\"cmd\":\"plugin:\xff\xfe|emit\",\"callback\":1,\"error\":2}"},
        {"invalid UTF-8 in payload", message("{\"text\":\"\xc3\x28\"}")},
        {"overlong UTF-8", message("{\"text\":\"\xc0\xaf\"}")},
        {"lone surrogate escape", message(R"({"text":"\ud800"})")},
        {"over 1 MiB", message_of_size(max_ipc_message + 1)},
        {"nested too deeply", nested(max_ipc_depth + 1)},
        {"nested far too deeply", nested(400000)},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_ipc_request(text)) << name;
}

// Random damage to valid messages: nothing crashes, and whatever is accepted
// names a command and carries an object.
TEST(IpcRequest, SurvivesDamagedMessages) {
    // Seeds cover nested objects, a Unicode escape, the largest id, mixed array values and a
    // message without payload.
    const std::vector<std::string> seeds = {
        R"({"cmd":"plugin:event|listen","callback":1,"error":2,"payload":{"event":"startup-status","target":{"kind":"Any"},"handler":3}})",
        R"({"cmd":"plugin:shell|open","callback":10,"error":11,"payload":{"path":"https://example.com/\u00e9"}})",
        R"({"cmd":"plugin:event|emit","callback":4294967295,"error":0,"payload":{"event":"a","payload":[1,2.5,null,true,{"x":"y"}]}})",
        R"({"cmd":"a","callback":1,"error":2})",
    };
    // Damage bytes: JSON punctuation, digits, number signs, the letters of true, false and null, a
    // space, DEL and bytes beyond ASCII.
    const std::string alphabet = "{}[]\":,\\0123456789.-+eEtrufalsn \x7f\xc3\xa9\xff";
    std::mt19937 random(20240611);
    // pick(n) draws uniformly from 0 to n-1, so n must be at least 1; text.size() + 1 always is.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::size_t accepted = 0;
    for (int i = 0; i < 100000; ++i) {
        std::string text = seeds[pick(seeds.size())];
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            // A position equal to the size allows inserting at the end; edits that need an
            // existing byte skip that position.
            std::size_t at = pick(text.size() + 1);
            switch (pick(5)) {
            case 0: if (at < text.size()) text[at] = alphabet[pick(alphabet.size())]; break;
            case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
            case 2: if (at < text.size()) text.erase(at, 1 + pick(8)); break;
            // Duplicates up to sixteen bytes in place, starting at the chosen position.
            case 3: if (at < text.size()) text.insert(at, text.substr(at, 1 + pick(16))); break;
            default: if (at < text.size()) text[at] = static_cast<char>(pick(256)); break;
            }
        }
        auto request = parse_ipc_request(text);
        // Refused messages are fine; only accepted ones are checked against the parser's
        // guarantees.
        if (!request) continue;
        ++accepted;
        ASSERT_FALSE(request.value().cmd.empty()) << text;
        ASSERT_TRUE(request.value().payload.is_object()) << text;
    }
    // The damage leaves some messages whole: the accepting path is exercised.
    EXPECT_GT(accepted, 0u);
}
