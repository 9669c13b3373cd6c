/*
 * Checks how a parsed filter string gives the level logged for a target. An empty filter admits
 * errors only, and a bare level covers every target. A target=level entry covers that target and
 * its ::submodules, with the more specific entry winning. A prefix that stops inside a name
 * matches nothing. Case and spaces are ignored, and an unusable entry does not stop the rest. A
 * bare target admits everything, and off silences it.
 */
#include <gtest/gtest.h>

#include "webshell/log.hpp"

using webshell::log::level_for;
using webshell::log::parse_filter;
using spdlog::level::level_enum;

namespace {
constexpr const char* lib = "tessaryn_vanta_desktop_lib";
constexpr const char* sidecar = "tessaryn_vanta_desktop_lib::python_sidecar";
}  // namespace

TEST(LogFilter, LevelsPerTarget) {
    struct Case {
        const char* filter;
        const char* target;
        level_enum expected;
    } cases[] = {
        {"", lib, spdlog::level::err},  // no filter: errors only
        {"info", lib, spdlog::level::info},
        {"info", sidecar, spdlog::level::info},
        {"tessaryn_vanta_desktop_lib=info", sidecar, spdlog::level::info},  // covers submodules
        {"tessaryn_vanta_desktop_lib=info", "webshell", spdlog::level::err},
        {"tessaryn_vanta_desktop_lib=info,tessaryn_vanta_desktop_lib::python_sidecar=warn", sidecar,
         spdlog::level::warn},
        {"tessaryn_vanta_desktop_lib=info,tessaryn_vanta_desktop_lib::python_sidecar=warn", lib, spdlog::level::info},
        {"tessaryn_vanta=debug", lib, spdlog::level::err},  // a prefix that is not a module path
        {"warn,tessaryn_vanta_desktop_lib=trace", lib, spdlog::level::trace},
        {" INFO , bogus=loud ", lib, spdlog::level::info},
        {"tessaryn_vanta_desktop_lib", lib, spdlog::level::trace},  // a bare target admits everything
        {"off", lib, spdlog::level::off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_for(parse_filter(c.filter), c.target), c.expected) << c.filter << " / " << c.target;
}
