#include "orphan.hpp"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "logging.hpp"
#include "pid_file.hpp"
#include "webshell/dirs.hpp"

namespace tessaryn {
namespace {

constexpr std::string_view server_script_suffix = "nextjs/apps/local/server.js";

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    auto is_space_at = [](const char* p) { return g_unichar_isspace(g_utf8_get_char(p)); };
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && is_space_at(begin)) begin = g_utf8_next_char(begin);
    while (begin < end) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !is_space_at(last)) break;
        end = last;
    }
    return {begin, static_cast<size_t>(end - begin)};
}

// /proc/<pid>/stat: the fields after the command name.
struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    ProcStat stat;
    if (!(fields >> stat.state >> stat.ppid >> stat.pgrp)) return std::nullopt;
    return stat;
}

std::vector<std::string> read_cmdline(pid_t pid) {
    std::vector<std::string> args;
    auto text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (!text) return args;
    std::string_view rest(*text);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return args;
}

std::string exe_name(const std::string& proc_dir) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc_dir + "/exe", ec);
    if (!ec) return exe.filename().string();
    auto comm = read_file(proc_dir + "/comm").value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

bool is_instance_of_this_application(pid_t pid) {
    if (pid <= 1) return false;
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z') return false;
    auto name = exe_name("/proc/" + std::to_string(pid));
    return !name.empty() && name == exe_name("/proc/self");
}

}  // namespace

std::optional<std::int32_t> parse_pid_text(std::string_view text) {
    text = trim_unicode_space(text);
    bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_orphaned_server(pid_t pid) {
    if (pid <= 1 || pid == getpgrp() || pid == getpid()) return false;
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z' || stat->pgrp != pid) return false;
    auto args = read_cmdline(pid);
    while (!args.empty() && args.back().empty()) args.pop_back();
    if (args.size() < 2 || !args.back().ends_with(server_script_suffix)) return false;
    return !is_instance_of_this_application(stat->ppid);
}

void kill_orphaned_server() {
    auto path = pid_file_path();
    auto text = read_file(path);
    if (!text || !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return;
    if (auto pid = parse_pid_text(*text); pid && *pid > 0 && is_orphaned_server(*pid)) {
        lib_log().info("Found stale PID file with pid {}, sending SIGKILL to process group", *pid);
        ::kill(-*pid, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace tessaryn
