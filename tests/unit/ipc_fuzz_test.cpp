// Seeded random messages through the whole IPC dispatch: no crash, and no
// command is ever reached from a page that is not local or whose stated
// address is not the committed one.

#include <gtest/gtest.h>

#include <random>

#include "acl_tables.hpp"
#include "app_core.hpp"
#include "headless_backend.hpp"

namespace {

// Each command it registers bumps the caller's counter and resolves with null, so any call that
// gets through shows up as a nonzero count.
class RecordingPlugin final : public webshell::Plugin {
public:
    // The counter must outlive the plugin; the test declares it before the app, so it is destroyed
    // after the app.
    explicit RecordingPlugin(int* calls) : m_calls(calls) {}
    std::string_view name() const override { return "recording"; }
    void register_commands(webshell::CommandRegistry& commands) override {
        // Three namespace and name pairs, matching the commands named in the test's seed messages.
        for (auto [ns, name] : {std::pair{"dialog", "message"}, {"process", "exit"}, {"shell", "open"}}) {
            commands.add(ns, name, [this](const webshell::AppHandle&, std::shared_ptr<webshell::Invoke> call) {
                ++*m_calls;
                call->resolve(nullptr);
            });
        }
    }

private:
    int* m_calls;
};

// Applies one to four random edits: overwrite a byte, erase up to eight bytes, copy up to sixteen
// bytes from elsewhere in the text, or insert one character that matters to JSON.
std::string mutate(std::string text, std::mt19937& random) {
    int edits = 1 + random() % 4;
    // Editing stops once the text is empty, since every edit takes a position modulo its size.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        auto at = random() % text.size();
        switch (random() % 4) {
            case 0: text[at] = static_cast<char>(random() % 256); break;
            case 1: text.erase(at, 1 + random() % 8); break;
            case 2: text.insert(at, text.substr(random() % text.size(), 1 + random() % 16)); break;
            // The literal holds nine visible characters and its terminating NUL, so index 9
            // inserts a NUL byte.
            case 3: text.insert(at, 1, "{}[]\",:\\0"[random() % 10]); break;
        }
    }
    return text;
}

}  // namespace

TEST(IpcFuzz, RemoteOrMismatchedPagesNeverReachACommand) {
    int calls = 0;
    webshell::Context context;
    context.acl = tessaryn::acl_tables();
    context.assets.add("/index.html", {"<!doctype html>", "text/html"});
    webshell::Builder builder;
    builder.plugin(std::make_unique<RecordingPlugin>(&calls));
    auto record = std::make_shared<testing_support::HeadlessBackend::Record>();
    auto app = builder.build(std::move(context), std::make_unique<testing_support::HeadlessBackend>(record));
    ASSERT_TRUE(app.ok());
    auto& core = app.value().handle().core();

    const std::string local = "tessaryn://localhost/index.html";
    const std::vector<std::string> seeds = {
        R"({"cmd":"plugin:shell|open","callback":1,"error":2,"payload":{"path":"https://example.org"}})",
        R"({"cmd":"plugin:dialog|message","callback":3,"error":4,"payload":{"message":"hi"}})",
        R"({"cmd":"plugin:process|exit","callback":5,"error":6,"payload":{"code":0}})",
    };
    // Sanity: the same messages from the local start page do reach their commands.
    for (const auto& seed : seeds) core.on_ipc_message("main", local, local, seed);
    // Each seed reached its command once, so a zero count later means refusal rather than a broken
    // setup.
    ASSERT_EQ(calls, 3);
    calls = 0;

    // A fixed seed makes every failing message reproducible.
    std::mt19937 random(7);
    // Each pair is the stated address, then the committed one; the first two are remote, and in
    // the last two the addresses disagree.
    const std::vector<std::pair<std::string, std::string>> callers = {
        {"http://localhost:3000/", "http://localhost:3000/"},        // the local web server: remote
        {"https://example.org/", "https://example.org/"},            // any other page
        {local, "http://localhost:3000/"},                           // a stated address that is not the page's
        {"tessaryn://localhost/index.html#", local},                 // nor this one
    };
    for (int i = 0; i < 100000; ++i) {
        auto message = mutate(seeds[random() % seeds.size()], random);
        const auto& [stated, committed] = callers[random() % callers.size()];
        // About one message in eight names a window other than main.
        core.on_ipc_message(random() % 8 ? "main" : "other", stated, committed, message);
    }
    EXPECT_EQ(calls, 0);
}

// Any path, even empty or malformed, must resolve to an embedded asset; only exactly "/app.js"
// yields the script, and everything else yields the start page's bytes.
TEST(IpcFuzz, AssetPathsAlwaysResolveToEmbeddedBytes) {
    webshell::AssetTable table;
    table.add("/index.html", {"start", "text/html"});
    table.add("/app.js", {"script", "text/javascript"});
    std::mt19937 random(11);
    const std::string alphabet = "/.%2e%2f\\:?#~aAz09-_\x01\xff";
    for (int i = 0; i < 100000; ++i) {
        std::string path;
        // Lengths run from 0 to 39, so the empty path is tested too.
        for (int n = random() % 40; n > 0; --n) path += alphabet[random() % alphabet.size()];
        auto asset = table.resolve(path);
        ASSERT_TRUE(asset);
        EXPECT_TRUE(asset->bytes == (path == "/app.js" ? "script" : "start")) << path;
    }
}
