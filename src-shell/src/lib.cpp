/*
 * Assembles and runs the shell. run registers plugins, managed state and a setup hook on a
 * Builder, builds the context on a dedicated thread, and hands it to the built application's event
 * loop. A failure to create the context or to build the application prints a message to standard
 * error and exits with status 101. The setup hook only launches two detached tasks, startup and
 * update check, so it returns before they finish.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "context.hpp"
#include "service_state.hpp"
#include "startup.hpp"
#include "update_check.hpp"
#include "webshell/app.hpp"
#include "webshell/log.hpp"
#include "webshell/plugins.hpp"

namespace tessaryn {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    // std::exit runs atexit handlers and flushes standard streams, unlike the _exit that main uses
    // after a normal run.
    std::exit(101);
}

// Builds the context on a thread of its own with an 8 MiB stack, and joins it.
webshell::Context create_context() {
    struct Job {
        std::optional<webshell::Context> context;
        std::string error;
    } job;
    // Unary + turns the captureless lambda into the plain function pointer that pthread_create
    // takes.
    auto body = +[](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "create-context");
        try {
            // Exceptions are caught inside the thread and handed back through job as text, because
            // the joining thread cannot catch them.
            job->context = generate_context();
        } catch (const std::exception& e) {
            job->error = e.what();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_thread_stack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // job lives on this stack. Joining before reading it makes the thread's writes visible here
    // and keeps job alive for the thread's whole life.
    pthread_join(thread, nullptr);
    if (!job.context) fail("the generated application context panicked during its creation: " + job.error);
    return std::move(*job.context);
}

webshell::Result<void> setup(webshell::App& app) {
    // Both tasks are detached: setup returns at once, and the tasks run alongside the event loop.
    webshell::spawn_detached(startup_task(app.handle()), "startup");
    webshell::spawn_detached(update_check_task(app.handle()), "update-check");
    return {};
}

}  // namespace

void run() {
    webshell::log::init();
    webshell::Builder builder;
    builder.plugin(std::make_unique<webshell::ShellPlugin>())
        .plugin(std::make_unique<webshell::ProcessPlugin>())
        .plugin(std::make_unique<webshell::UpdaterPlugin>("sparkle-updater"))
        .plugin(std::make_unique<webshell::DialogPlugin>())
        .manage<ManagedServiceState>()
        .setup(setup);
    auto context = create_context();
    auto app = builder.build(std::move(context));
    if (!app) fail("error while building the application: " + app.error().message);
    // Blocks until the event loop ends; on_run_event is handed to the loop for its events.
    app.value().run(on_run_event);
}

}  // namespace tessaryn
