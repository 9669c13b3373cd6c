// Where the web server's resources and the bundled Bun runtime are found when
// the shell has no resource directory of its own: under the working
// directory's src-shell/.

#include <gtest/gtest.h>

#include "identity.hpp"
#include "quoted_path.hpp"
#include "resources.hpp"
#include "test_support.hpp"
#include "webshell/dirs.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Each test works in a fresh temporary directory, with an app that has no main window. exe_dir is
// the folder of the running test binary, where bun_candidates looks first.
class WebServerResources : public ::testing::Test {
protected:
    TempDir temp;
    // The working directory's name needs quoting in messages.
    fs::path root = fs::canonical(temp.path()) / "a \"project\"";
    HeadlessApp app{false};
    LogCapture log;
    std::string bun_name = std::string("bun-") + tessaryn::target_triple;
    fs::path exe_dir = webshell::dirs::current_exe().value().parent_path();

    void SetUp() override {
        // HeadlessBackend reports no resource directory; this precondition makes resource lookup
        // fall back to the working directory's src-shell.
        ASSERT_FALSE(app.handle().resource_dir().ok());
        fs::create_directories(root);
    }
};

TEST_F(WebServerResources, ResourceDirPrefersNestedResources) {
    enum class Nested { None, Directory, File };
    // No nested entry gives base itself. A nested directory gives base/resources, and so does a
    // nested regular file, so the expected result depends on the path existing, not on its type.
    for (auto nested : {Nested::None, Nested::Directory, Nested::File}) {
        SCOPED_TRACE(static_cast<int>(nested));
        // Each case gets its own working directory, named by the enum's integer, so earlier cases
        // cannot affect later ones.
        auto cwd = root / std::to_string(static_cast<int>(nested));
        auto base = cwd / "src-shell/resources";
        fs::create_directories(base);
        if (nested == Nested::Directory) fs::create_directories(base / "resources");
        if (nested == Nested::File) write_file(base / "resources", "");
        // The previous working directory is restored at the end of each iteration.
        ScopedCwd in(cwd);
        EXPECT_EQ(tessaryn::resource_dir(app.handle()), nested == Nested::None ? base : base / "resources");
    }
}

TEST_F(WebServerResources, BunCandidatesInSearchOrder) {
    // Search order: exe_dir/bun, then exe_dir/bun-<triple>, then the project's
    // binaries/bun-<triple>. Without an executable directory, only the project candidate remains.
    EXPECT_EQ(tessaryn::bun_candidates(fs::path("/opt/t/bin"), "/p/src-shell"),
              (std::vector<fs::path>{"/opt/t/bin/bun", "/opt/t/bin/" + bun_name, "/p/src-shell/binaries/" + bun_name}));
    EXPECT_EQ(tessaryn::bun_candidates(std::nullopt, "/p/src-shell"),
              (std::vector<fs::path>{"/p/src-shell/binaries/" + bun_name}));
}

// Only the project candidate is under the test's control; the ones next to
// the test executable must be absent for these cases to mean anything.
TEST_F(WebServerResources, FirstExistingCandidateIsResolved) {
    // symlink_status counts even a dangling link next to the executable.
    for (const auto& name : {std::string("bun"), bun_name})
        if (fs::exists(fs::symlink_status(exe_dir / name))) GTEST_SKIP() << "a Bun binary lies next to the test executable";

    enum class Kind { Missing, File, Directory, LinkToFile, DanglingLink };
    struct Case {
        Kind kind;
        bool found;
    };
    // Missing and dangling-link cases are not found. A file, a directory, or a link to a file are
    // found, so a link is followed and a directory is accepted.
    for (auto c : {Case{Kind::Missing, false}, Case{Kind::File, true}, Case{Kind::Directory, true},
                   Case{Kind::LinkToFile, true}, Case{Kind::DanglingLink, false}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto cwd = root / std::to_string(static_cast<int>(c.kind));
        auto bun = cwd / "src-shell/binaries" / bun_name;
        fs::create_directories(bun.parent_path());
        if (c.kind == Kind::File) write_script(bun, "#!/bin/sh\n");
        if (c.kind == Kind::Directory) fs::create_directories(bun);
        if (c.kind == Kind::LinkToFile) {
            write_script(cwd / "real-bun", "#!/bin/sh\n");
            fs::create_symlink(cwd / "real-bun", bun);
        }
        if (c.kind == Kind::DanglingLink) fs::create_symlink(cwd / "gone", bun);
        ScopedCwd in(cwd);

        auto resolved = tessaryn::resolve_bun_binary(app.handle());
        if (c.found) {
            ASSERT_TRUE(resolved.ok()) << resolved.error().message;
            EXPECT_EQ(resolved.value(), bun);
            // LogCapture lines read "<level> <logger> <message>".
            EXPECT_TRUE(log.contains("info tessaryn_vanta_desktop_lib Resolved bun binary: " + tessaryn::quoted(bun)));
        } else {
            ASSERT_FALSE(resolved.ok());
            // The error lists every candidate in search order, each one quoted.
            EXPECT_EQ(resolved.error().message, "Bundled Bun binary not found. Searched: [" +
                                                    tessaryn::quoted(exe_dir / "bun") + ", " +
                                                    tessaryn::quoted(exe_dir / bun_name) + ", " +
                                                    tessaryn::quoted(bun) + "]");
        }
    }
}

}  // namespace
