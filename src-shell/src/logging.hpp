/*
 * Two named loggers, each looked up once through a function-local static, which is initialised
 * only once even when first calls race.
 */
#pragma once
// The application's log targets.

#include "webshell/log.hpp"

namespace tessaryn {

inline spdlog::logger& lib_log() {
    static auto logger = webshell::log::get("tessaryn_vanta_desktop_lib");
    return *logger;
}

inline spdlog::logger& sidecar_log() {
    static auto logger = webshell::log::get("tessaryn_vanta_desktop_lib::python_sidecar");
    return *logger;
}

}  // namespace tessaryn
