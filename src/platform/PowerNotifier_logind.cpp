#include "platform/PowerNotifier.h"

#include <atomic>
#include <thread>

#include <gio/gio.h>

#include "platform/SystemBus_gio.h"

namespace Platform {

class CPowerNotifier::CImpl {
 public:
  explicit CImpl(Callback callback) : callback_(std::move(callback)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { Run(); });
  }

  ~CImpl() {
    // A quit request queued as a source on the thread's context: it ends the loop whether the
    // loop already runs or starts later (a plain quit before the loop runs would be lost).
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, &CImpl::Quit, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool IsListening() const { return listening_; }

 private:
  void Run() {
    g_main_context_push_thread_default(context_);
    // A private connection, so the process-wide shared one (and its address) is left alone.
    GDBusConnection* connection = ConnectToSystemBus();
    guint subscription = 0;
    if (connection) {
      subscription = g_dbus_connection_signal_subscribe(
          connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &CImpl::OnSignal, this, nullptr);
      listening_ = true;
      g_main_loop_run(loop_);
      listening_ = false;
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      // Let GLib drop what the unsubscription queued on this context before it goes.
      while (g_main_context_iteration(context_, FALSE)) {
      }
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
  }

  static gboolean Quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
      return;
    gboolean start = FALSE;
    g_variant_get(parameters, "(b)", &start);
    static_cast<CImpl*>(self)->callback_(start != FALSE);
  }

  Callback callback_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> listening_{false};
  std::thread thread_;
};

CPowerNotifier::CPowerNotifier(Callback callback) : impl_(std::make_unique<CImpl>(std::move(callback))) {}

CPowerNotifier::~CPowerNotifier() = default;

bool CPowerNotifier::IsListening() const { return impl_->IsListening(); }

}  // namespace Platform
