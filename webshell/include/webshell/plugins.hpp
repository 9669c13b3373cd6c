#pragma once
// The shell's plugins: shell (opening links), process (exit, restart),
// dialog (native message and file dialogs) and the updater.

#include <memory>
#include <regex>
#include <string>

#include "webshell/app.hpp"

namespace webshell {

// Opens links with the desktop's default handler, for targets that match the
// configured validation pattern only.
class ShellPlugin final : public Plugin {
public:
    std::string_view name() const override { return "shell"; }
    Result<void> initialize(const AppHandle& app) override;
    void register_commands(CommandRegistry& commands) override;
    // Links with target "_blank" to http(s), mailto: and tel: addresses go
    // to the desktop's default handler instead of the window.
    std::string page_script() const override;
    // True when the target may be opened.
    bool may_open(const std::string& target) const;

private:
    bool m_open = false;
    std::regex m_pattern;
};

class ProcessPlugin final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    void register_commands(CommandRegistry& commands) override;
};

class DialogPlugin final : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    void register_commands(CommandRegistry& commands) override;
};

// A software updater the updater plugin drives.
class Updater {
public:
    virtual ~Updater() = default;
    // Asks for a background check; returns once the request has been made.
    virtual Result<void> check_for_updates_in_background() = 0;
};

// The updater plugin. A platform that has an updater framework provides an
// Updater when the application runs from an installed bundle; on Linux
// there is none.
class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }
    Result<void> initialize(const AppHandle& app) override;
    Updater* updater() const { return m_updater.get(); }

private:
    std::string m_name;
    std::unique_ptr<Updater> m_updater;
};

}  // namespace webshell
