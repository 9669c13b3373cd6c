// The least a shell on this stack can do: a GTK 3 window of the application's
// size holding a WebKitGTK 4.1 web view with default settings, loading one
// page. With TESSARYN_BENCH_REPORT set, pages report their first paint the way
// the application's benchmark build does (bench/report.js). A second URI, when
// given, is loaded once the first page has finished loading.
//
//   floor URI [NEXT_URI]

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "bench_report_script.h"

static const char *next_uri;

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED || !next_uri) return;
    const char *uri = next_uri;
    next_uri = NULL;
    webkit_web_view_load_uri(view, uri);
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: floor URI [NEXT_URI]\n");
        return 2;
    }
    const char *uri = argv[1];
    next_uri = argc > 2 ? argv[2] : NULL;
    gtk_init(NULL, NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    const char *report = getenv("TESSARYN_BENCH_REPORT");
    if (report && *report) {
        gchar *source = g_strdup_printf("%s(\"%s\");", bench_report_script, report);
        WebKitUserScript *script =
            webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, "bench", NULL, NULL);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        g_free(source);
    }
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
