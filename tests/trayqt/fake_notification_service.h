#pragma once
// A private session bus (dbus-daemon on a socket in the test's root) with a fake desktop
// notification service on it (org.freedesktop.Notifications, served by GDBus on a thread of
// its own), recording every Notify and CloseNotification it gets.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/hermetic_env.h"

extern char** environ;

namespace bwtest {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const std::string socket = MakeTempDir("bus") + "/bus";
    address_ = "unix:path=" + socket;
    const std::string addressArg = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", addressArg.c_str(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    struct stat st {};
    ok_ = pid_ > 0 && WaitUntil([&] { return stat(socket.c_str(), &st) == 0; });
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ok() const { return ok_; }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = 0;
  bool ok_ = false;
  std::string address_;
};

class FakeNotificationService {
 public:
  struct Call {
    std::string method;
    uint32_t id = 0;         // Notify: the id given back; CloseNotification: the id closed
    uint32_t replacesId = 0;
    std::string summary, body;
    int32_t timeout = 0;
  };

  explicit FakeNotificationService(const std::string& address) : address_(address) {
    thread_ = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeNotificationService() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }
  bool Ok() const { return ok_; }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Sends ActionInvoked for `id` (a click on the notification).
  void Click(uint32_t id) {
    if (!connection_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "</interface></node>";

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<FakeNotificationService*>(self)->Handle(method, parameters, invocation);
  }

  void Handle(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    Call call;
    call.method = method;
    if (call.method == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &call.replacesId, &icon, &summary, &body,
                    &actions, &hints, &call.timeout);
      call.summary = summary;
      call.body = body;
      g_variant_unref(actions);
      g_variant_unref(hints);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        call.id = call.replacesId != 0 ? call.replacesId : next_id_++;
        calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    } else {
      g_variant_get(parameters, "(u)", &call.id);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void Serve() {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationService::OnCall, nullptr, nullptr, {}};
      const guint registration = g_dbus_connection_register_object(
          connection_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok_ = registration != 0 && reply != nullptr;
      if (reply) g_variant_unref(reply);
      g_dbus_node_info_unref(node);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    while (!stop_) g_main_context_iteration(context, TRUE);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context);
  }

  std::string address_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool ok_ = false;
  GMainContext* context_ = g_main_context_new();
  std::atomic<bool> stop_{false};
  GDBusConnection* connection_ = nullptr;
  std::vector<Call> calls_;
  uint32_t next_id_ = 1;
};

}  // namespace bwtest
