/*
 * Finds and kills a web server left behind by an earlier run. kill_orphaned_server reads the PID
 * file, checks that it is UTF-8, and parses the number with parse_pid_text. is_orphaned_server
 * then decides whether that process is a live group leader running the server script whose parent
 * is not an instance of this executable. Only then does the whole group get SIGKILL. Every process
 * fact comes from /proc, read with plain system calls that turn any failure into an empty result.
 */
#include "orphan.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <vector>

#include "logging.hpp"
#include "pid_file.hpp"
#include "webshell/dirs.hpp"

namespace tessaryn {
namespace {

// Matched against the end of the last non-empty argument, so any install prefix before it is
// accepted.
constexpr std::string_view server_script_suffix = "nextjs/apps/local/server.js";

// The whole file, or nothing when it cannot be opened or read to the end (a
// directory, a process that went away while /proc was being read). Plain
// system calls: a stream would throw on a read error.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any child spawned while it is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A read interrupted by a signal is retried instead of being counted as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// UTF-8 validity; NUL is a character like any other (glib's validators stop
// at it, so each run between NULs is checked on its own).
bool is_utf8(std::string_view text) {
    // For "7\0" the loop checks "7", strips two bytes and stops on the empty rest. For "a\0b" it
    // checks "a", then "b", then finds no NUL and breaks.
    while (!text.empty()) {
        auto nul = text.find('\0');
        auto run = text.substr(0, nul);
        if (!g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) return false;
        if (nul == std::string_view::npos) break;
        text.remove_prefix(nul + 1);
    }
    return true;
}

// The Unicode White_Space property. g_unichar_isspace leaves out U+000B and
// U+0085, which are white space too.
bool is_white_space(gunichar c) {
    // The range 0x09 to 0x0D holds tab, line feed, vertical tab, form feed and carriage return.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Works on whole code points, so a multibyte space such as U+3000 at either end goes entirely.
// Text from kill_orphaned_server is already known to be valid UTF-8 when it gets here.
std::string_view trim_unicode_space(std::string_view text) {
    auto is_space_at = [](const char* p) { return is_white_space(g_utf8_get_char(p)); };
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && is_space_at(begin)) begin = g_utf8_next_char(begin);
    while (begin < end) {
        // Finds where the last character before end starts, so that end moves back one whole
        // multibyte character at a time.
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
    // The command name sits in parentheses and may itself contain spaces or ')', so the last ')'
    // is where the fixed fields begin.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text->substr(close + 1));
    ProcStat stat;
    // The fields are state, parent pid and process group: ") S 1234 5678" gives S, 1234 and 5678.
    if (!(fields >> stat.state >> stat.ppid >> stat.pgrp)) return std::nullopt;
    return stat;
}

// Arguments are separated by NULs, with one at the end. "a\0b\0" gives exactly "a" and "b",
// because the loop stops once rest is empty. An unreadable or empty file gives no arguments.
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

// Uses the file name of the exe link. When that link cannot be read, it falls back to comm without
// its trailing newline.
std::string exe_name(const std::string& proc_dir) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc_dir + "/exe", ec);
    if (!ec) return exe.filename().string();
    auto comm = read_file(proc_dir + "/comm").value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// pid 0 and 1 never count, and neither does a zombie; processes are matched only by executable
// file name.
bool is_instance_of_this_application(pid_t pid) {
    if (pid <= 1) return false;
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z') return false;
    auto name = exe_name("/proc/" + std::to_string(pid));
    return !name.empty() && name == exe_name("/proc/self");
}

}  // namespace

// " +42\n" trims to "+42", loses the plus and parses as 42. "++5" and "+-5" are refused. "-7"
// parses, because from_chars takes a minus but not a plus. "2147483648" is out of range, and
// "12abc" fails the end check.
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
    // Never this process or the leader of its group, so a PID file naming this process cannot make
    // it kill itself.
    if (pid <= 1 || pid == getpgrp() || pid == getpid()) return false;
    auto stat = read_stat(pid);
    // Requiring pgrp == pid means the process leads its group, so kill(-pid) reaches that group
    // and no other.
    if (!stat || stat->state == 'Z' || stat->pgrp != pid) return false;
    auto args = read_cmdline(pid);
    while (!args.empty() && args.back().empty()) args.pop_back();
    if (args.empty() || !args.back().ends_with(server_script_suffix)) return false;
    // A server whose parent is a running instance of this application belongs to that instance and
    // is kept.
    return !is_instance_of_this_application(stat->ppid);
}

void kill_orphaned_server() {
    auto path = pid_file_path();
    auto text = read_file(path);
    if (!text || !is_utf8(*text)) return;
    // pid > 0 keeps -*pid a negative group id; a pid of 0 would make kill target this process's
    // own group.
    if (auto pid = parse_pid_text(*text); pid && *pid > 0 && is_orphaned_server(*pid)) {
        lib_log().info("Found stale PID file with pid {}, sending SIGKILL to process group", *pid);
        ::kill(-*pid, SIGKILL);
    }
    std::error_code ignored;
    // Removed even when nothing was killed, so a stale file is not looked at again on the next
    // start.
    std::filesystem::remove(path, ignored);
}

}  // namespace tessaryn
