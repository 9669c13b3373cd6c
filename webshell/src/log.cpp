/*
 * Builds named spdlog loggers whose levels come from a filter string in an environment variable,
 * all writing to one sink list. That list lives in a process-wide Setup guarded by a single mutex.
 * init reads the filter once. get creates and registers a logger on first use, picking the level
 * from the longest directive whose target covers the name. add_sink extends both the shared list
 * and every registered logger. A logger created before init takes its level from an empty
 * directive list, which means err, and init does not change it afterwards.
 */
#include "webshell/log.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace webshell::log {
namespace {

// Shared by init, add_sink and get; every access holds mutex.
struct Setup {
    std::mutex mutex;
    bool initialised = false;
    std::vector<Directive> directives;
    std::vector<spdlog::sink_ptr> sinks;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

spdlog::sink_ptr make_sink() {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    // Timestamps are UTC with milliseconds and a literal Z; the level name is padded to five
    // characters and %n is the logger's name.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%eZ %-5l %n] %v", spdlog::pattern_time_type::utc));
    return sink;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only the input is lowered and the table is all lowercase, so "WARN" matches but "warning" and
// "err" do not.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (auto [name, level] : levels) {
        if (text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return level;
    }
    return std::nullopt;
}

// Matches whole path segments. The directive "net" covers "net" and "net::http" but not "network",
// and an empty directive covers every target.
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

// Parses comma-separated items. For example, "info, net=debug, ui" gives {"", info}, {"net",
// debug} and {"ui", trace}. An item with '=' and an unknown level is dropped, as is "a=b=c"
// because its level part is "b=c".
std::vector<Directive> parse_filter(std::string_view text) {
    std::vector<Directive> out;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        // With no comma left, the whole remainder was the last item, so parsing stops after it.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(item)) out.push_back({"", *level});
            else out.push_back({std::string(item), spdlog::level::trace});  // bare target: everything
            continue;
        }
        auto target = trim(item.substr(0, eq));
        if (auto level = parse_level(trim(item.substr(eq + 1))))
            out.push_back({std::string(target), *level});
    }
    return out;
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives,
                                    std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& d : directives) {
        // A longer covering target wins, and >= lets a later directive replace an equal-length
        // one. "net=debug,net=warn" gives net warn, and "net=debug,net::http=off" gives net::http
        // off.
        if (covers(d.target, target) && (!best || d.target.size() >= best->target.size()))
            best = &d;
    }
    // With no covering directive, including when the variable is unset, only errors are logged.
    return best ? best->level : spdlog::level::err;
}

bool init() {
    auto& s = setup();
    std::lock_guard lock(s.mutex);
    // Only the first call reads the filter; later calls return false and change nothing.
    if (s.initialised) return false;
    s.initialised = true;
    if (const char* filter = std::getenv(filter_variable)) s.directives = parse_filter(filter);
    // Sinks may already exist here because add_sink or get ran first.
    if (s.sinks.empty()) s.sinks.push_back(make_sink());
    return true;
}

void add_sink(spdlog::sink_ptr sink) {
    auto& s = setup();
    std::lock_guard lock(s.mutex);
    // The default stderr sink is created first, so an added sink joins stderr rather than
    // replacing it.
    if (s.sinks.empty()) s.sinks.push_back(make_sink());
    s.sinks.push_back(sink);
    // Reaches every logger in spdlog's registry, including ones created earlier with the old list.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks().push_back(sink); });
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& s = setup();
    std::lock_guard lock(s.mutex);
    // An existing logger is returned with its level unchanged, even if directives changed since.
    if (auto existing = spdlog::get(target)) return existing;
    if (s.sinks.empty()) s.sinks.push_back(make_sink());
    // Copies the current sink list; sinks added later reach this logger through add_sink's
    // apply_all.
    auto logger = std::make_shared<spdlog::logger>(target, s.sinks.begin(), s.sinks.end());
    logger->set_level(level_for(s.directives, target));
    // Trace is the lowest level, so every message is flushed at once.
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace webshell::log
