// The reference of the desktop benchmark: the least a WebKitGTK program can be, N windows each
// with a web view showing an empty page. Prints "loaded" once every page has loaded.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static int pending;

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_FINISHED && --pending == 0) printf("loaded\n"), fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  pending = argc > 1 ? atoi(argv[1]) : 1;
  for (int i = 0, windows = pending; i < windows; i++) {
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), i == 0 ? "bare" : "bare secondary");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
    GtkWidget *view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
