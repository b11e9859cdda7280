// The kiosk window on GTK 3 and WebKitGTK 4.1. Everything GTK does happens on the thread that
// runs the window; the close function only queues a request onto that thread's loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>

#include "apps/lane/cmd/kiosk_window.h"

namespace cmd {

using base::Attr;
using base::Errorf;
using base::Fail;

namespace {

// What the close function and the window's loop share. The close function may outlive the
// window: once the window has gone it does nothing.
struct Shared {
  std::mutex mu;
  GtkWidget* window = nullptr;  // guarded by mu; null once the window is gone
  bool asked = false;           // guarded by mu; a close is queued
};

gboolean CloseOnLoop(gpointer data) {
  auto* shared = static_cast<std::shared_ptr<Shared>*>(data);
  GtkWidget* window = nullptr;
  {
    std::lock_guard lock((*shared)->mu);
    window = (*shared)->window;
  }
  if (window != nullptr) gtk_widget_destroy(window);
  return G_SOURCE_REMOVE;
}

void ReleaseShared(gpointer data) { delete static_cast<std::shared_ptr<Shared>*>(data); }

// The size of the monitor the window opens on; 0 × 0 when GTK names none.
GdkRectangle MonitorSize() {
  GdkRectangle size{};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return size;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &size);
  return size;
}

}  // namespace

base::Status RunKioskWindow(const WindowRequest& request, const std::function<void(CloseWindow)>& ready,
                            base::Logger& log) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Fail(Errorf("kiosk window: no display to open it on (DISPLAY=%s)", display != nullptr ? display : ""));
  }
  const GdkRectangle monitor = MonitorSize();
  const WindowPlan plan = PlanWindow(request.full_screen, request.lock_keys, monitor.width, monitor.height);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), plan.width, plan.height);
  if (plan.full_screen) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_fullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // The page's window.close() closes the kiosk window as the window manager's close does.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto shared = std::make_shared<Shared>();
  shared->window = window;
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), request.url.c_str());
  gtk_widget_show_all(window);
  UnlockKeyboard unlock = plan.lock_keys ? LockKeyboard(log) : UnlockKeyboard([] {});
  log.Info("kiosk window shown", {Attr("url", request.url), Attr("width", plan.width), Attr("height", plan.height),
                                  Attr("fullScreen", plan.full_screen)});

  ready([weak = std::weak_ptr<Shared>(shared)] {
    auto alive = weak.lock();
    if (!alive) return;
    {
      std::lock_guard lock(alive->mu);
      if (alive->window == nullptr || alive->asked) return;
      alive->asked = true;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, CloseOnLoop, new std::shared_ptr<Shared>(alive), ReleaseShared);
  });

  g_main_loop_run(loop);
  {
    std::lock_guard lock(shared->mu);
    shared->window = nullptr;
  }
  unlock();
  // Runs what is still queued (a close asked for as the window went), so nothing is left behind.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop);
  return {};
}

}  // namespace cmd
