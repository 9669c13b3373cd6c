#pragma once
// Build-time facts of the application, from the built-in configuration and
// the build target.

namespace tessaryn {

inline constexpr const char* app_identifier = TESSARYN_APP_IDENTIFIER;
// The build target's triple; it names the per-platform Bun executable.
inline constexpr const char* target_triple = TESSARYN_TARGET_TRIPLE;
// The error-reporting DSN handed to the web server when the environment
// gives none.
inline constexpr const char* default_sentry_dsn = TESSARYN_DEFAULT_SENTRY_DSN;

}  // namespace tessaryn
