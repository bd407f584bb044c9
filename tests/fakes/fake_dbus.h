/*
 * Runs a private D-Bus daemon for a test and serves fake objects on it. PrivateBus spawns
 * dbus-daemon on a socket in a new temporary directory and stops it when destroyed. Its Address is
 * what each FakeBusObject connects to. Each FakeBusObject owns a GLib main context and a thread
 * that connects, registers the object, requests its bus name and then dispatches incoming calls
 * until destruction. The test's Method and Property functions therefore run on that thread, not on
 * the test's.
 */
#pragma once
// D-Bus for tests, never the user's own: a private bus (dbus-daemon on a socket in the test's
// root) and fake services on it, each an object served by GDBus on a thread of its own, with
// its methods and properties answered by the test's functions.
//
// Include before any Qt header: Qt's "signals" keyword would otherwise rename a GLib field.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/fakes/hermetic_env.h"

// posix_spawnp below hands this environment to the daemon, so it runs with the test process's
// current variables.
extern char** environ;

namespace bwtest {

class PrivateBus {
 public:
  PrivateBus() {
    // The socket path lies inside a directory made just for this bus, and the daemon creates the
    // socket file itself.
    const std::string socket = MakeTempDir("bus") + "/bus";
    address_ = "unix:path=" + socket;
    const std::string addressArg = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", addressArg.c_str(), nullptr};
    // When the spawn fails, pid_ stays 0, so Ok is false and the destructor has no process to
    // stop.
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    struct stat st {};
    // The daemon accepts connections only once its socket exists, so Ok also needs the file to
    // appear within WaitUntil's time limit.
    ok_ = pid_ > 0 && WaitUntil([&] { return stat(socket.c_str(), &st) == 0; });
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      // SIGTERM ends the daemon, and waitpid then reaps it before the destructor returns.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would stop the same daemon a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = 0;
  bool ok_ = false;
  std::string address_;
};

// One object at `path` with the interface described by `xml` (its first interface), owning
// `busName`. `method` answers calls (a reply tuple, or null for an error reply); `property`
// answers Properties.Get (null: no such property).
class FakeBusObject {
 public:
  using Method = std::function<GVariant*(const std::string& name, GVariant* parameters)>;
  using Property = std::function<GVariant*(const std::string& name)>;

  FakeBusObject(const std::string& address, const std::string& busName, const std::string& path,
                const std::string& xml, Method method, Property property = nullptr)
      : address_(address), bus_name_(busName), path_(path), xml_(xml), method_(std::move(method)),
        property_(std::move(property)) {
    // The thread starts in the body, after the member initializer has created context_, so Serve
    // always finds a context to push.
    thread_ = std::thread([this] { Serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    // This blocks until Serve has finished its setup, whether it succeeded or not, so Ok and
    // connection_ no longer change once the constructor returns.
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeBusObject() {
    // stop_ is atomic because the serving thread reads it. The wakeup makes its blocking iteration
    // return, so the loop sees the flag and ends.
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    // The context is released only after join, once Serve has popped it and closed the connection.
    g_main_context_unref(context_);
  }
  FakeBusObject(const FakeBusObject&) = delete;
  FakeBusObject& operator=(const FakeBusObject&) = delete;

  bool Ok() const { return ok_; }

  // Emits a signal of the object's interface to everybody.
  void Emit(const std::string& interface, const std::string& name, GVariant* parameters) {
    // With no connection, nothing is emitted.
    if (!connection_) return;
    g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface.c_str(), name.c_str(),
                                  parameters, nullptr);
    // A null destination broadcasts the signal. Flushing ensures it has left before Emit returns.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<FakeBusObject*>(self);
    // A missing method function counts as a null reply. A non-null reply is handed to the
    // invocation as its return value.
    GVariant* reply = me->method_ ? me->method_(method, parameters) : nullptr;
    if (reply) {
      g_dbus_method_invocation_return_value(invocation, reply);
    } else {
      // A null reply becomes a D-Bus error reply, so tests can make a call fail by returning null.
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
    }
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self) {
    auto* me = static_cast<FakeBusObject*>(self);
    GVariant* value = me->property_ ? me->property_(name) : nullptr;
    // A null value is reported to the caller as an unknown-property error.
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  void Serve() {
    // Making context_ thread-default means the connection created here dispatches its callbacks to
    // this context, and so to this thread.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // These flags make the connection authenticate as a client and register with the bus, which it
    // needs before it can own a name.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The error text is dropped. A failed connection shows only as a null connection_ and Ok
    // false.
    g_clear_error(&error);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
      // There is no set-property handler, so property writes are not served.
      static const GDBusInterfaceVTable vtable = {&FakeBusObject::OnCall, &FakeBusObject::OnGetProperty, nullptr, {}};
      // Only the first interface in the XML is registered. If the XML does not parse, registration
      // stays 0.
      const guint registration = node ? g_dbus_connection_register_object(connection_, path_.c_str(),
                                                                           node->interfaces[0], &vtable, this,
                                                                           nullptr, nullptr)
                                      : 0;
      // The call is synchronous with a 5000 ms timeout. ok_ needs the registration and a reply to
      // this call.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      ok_ = registration != 0 && reply != nullptr;
      if (reply) g_variant_unref(reply);
      if (node) g_dbus_node_info_unref(node);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // started_ is set whatever the outcome, so the waiting constructor is always released.
      started_ = true;
    }
    ready_.notify_all();
    while (!stop_) g_main_context_iteration(context_, TRUE);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
  }

  std::string address_, bus_name_, path_, xml_;
  Method method_;
  Property property_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool ok_ = false;
  // The context is created at construction and is thread-default only while Serve runs.
  GMainContext* context_ = g_main_context_new();
  std::atomic<bool> stop_{false};
  GDBusConnection* connection_ = nullptr;
};

}  // namespace bwtest
