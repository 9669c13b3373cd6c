#pragma once
// A backend without a display, for tests: windows exist only as records.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "webshell/backend.hpp"

namespace testing_support {

class HeadlessBackend final : public webshell::Backend {
public:
    // Held by shared_ptr so that HeadlessApp can read navigations and scripts from the test thread
    // while the loop thread writes them; the mutex guards both vectors.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> navigations;
        std::vector<std::string> scripts;
    };
    explicit HeadlessBackend(std::shared_ptr<Record> record) : m_record(std::move(record)) {}

    void run() override;
    void quit() override;
    void post(std::function<void()> fn) override;
    void create_window(const webshell::WindowConfig& config, const std::optional<webshell::Icon>&,
                       const std::string& start_url) override;
    void destroy_window(std::string_view label) override;
    webshell::Result<void> navigate(std::string_view label, const std::string& url) override;
    void evaluate(std::string_view label, std::string script) override;
    void start_dragging(std::string_view) override {}
    void toggle_maximize(std::string_view) override {}
    nlohmann::json query_window(std::string_view, std::string_view) override { return nullptr; }
    void show_dialog(std::string_view, webshell::DialogRequest, std::function<void(nlohmann::json)> done) override {
        done(nullptr);
    }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    std::string app_url(std::string_view path) const override { return "tessaryn://localhost" + std::string(path); }
    bool is_app_url(std::string_view url) const override { return url.starts_with("tessaryn:"); }

private:
    // Shared with the owner that created the backend, so the record outlives the backend and can
    // be read after the app stops.
    std::shared_ptr<Record> m_record;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    // Read and written only under m_mutex; run() resets it on return, so a later run() starts
    // fresh.
    bool m_quit = false;
    // std::less<> lets find() take a string_view without building a std::string first.
    std::set<std::string, std::less<>> m_windows;
};

}  // namespace testing_support
