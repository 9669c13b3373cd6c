#pragma once
// One process-wide logging setup. Records go to standard error; which levels
// of which targets are written comes from the TESSARYN_LOG environment
// variable, read once by init(): a comma-separated list of directives, each
// either a bare level ("info") or "target=level". A directive for a target
// also covers its submodules ("a" covers "a::b"); the longest match wins.
// Without the variable only error records are written.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace webshell::log {

inline constexpr const char* filter_variable = "TESSARYN_LOG";

struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
};

// Parses a filter text; unknown or malformed directives are skipped.
std::vector<Directive> parse_filter(std::string_view text);

// The level a target is written at under the given directives.
spdlog::level::level_enum level_for(const std::vector<Directive>& directives,
                                    std::string_view target);

// Reads the filter from the environment and installs the sink. Returns false
// (and changes nothing) when called a second time.
bool init();

// Adds a sink to every logger, present and future (tests, extra outputs).
void add_sink(spdlog::sink_ptr sink);

// The logger of a target (module path), created on first use.
std::shared_ptr<spdlog::logger> get(const std::string& target);

}  // namespace webshell::log
