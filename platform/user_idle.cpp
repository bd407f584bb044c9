/*
 * Reports how long the user has been idle, using whichever desktop mechanism answers.
 * UserIdleReader walks its sources in order, treats an empty result or a thrown exception as
 * "cannot tell", and records the name of the source that answered. The X source loads libX11 and
 * libXss with dlopen and keeps one display open. The two bus sources share BusSource, which holds
 * one GDBus connection, drops it once it is closed and limits each call to 500 ms. Every source
 * connects lazily on its first query, so constructing the reader touches neither X nor a bus.
 */
#include "platform/user_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system_status.h"

namespace platform {

namespace {

// ---- X screen saver --------------------------------------------------------------------------

class XScreenSaverSource : public IdleTimeSource {
 public:
  // The display is closed before libX11 is unloaded, because close_display_ lives in that library.
  ~XScreenSaverSource() override {
    if (display_) close_display_(display_);
    if (xss_) dlclose(xss_);
    if (x11_) dlclose(x11_);
  }

  std::string Name() const override { return "X screen saver"; }

  std::optional<uint64_t> IdleMilliseconds() override {
    // A failed connect leaves display_ null, so the next call tries again.
    if (!display_ && !Connect()) return std::nullopt;
    XScreenSaverInfo* info = alloc_info_();
    if (!info) return std::nullopt;
    std::optional<uint64_t> idle;
    // XScreenSaverInfo's idle field is in milliseconds. If the query fails, nothing is returned
    // but the display stays open.
    if (query_info_(display_, default_root_(display_), info)) idle = info->idle;
    free_(info);
    return idle;
  }

 private:
  bool Connect() {
    const char* name = std::getenv("DISPLAY");
    // Without DISPLAY this returns before any library is loaded.
    if (!name || !*name) return false;
    if (!x11_ && !Load()) return false;
    display_ = open_display_(name);
    if (!display_) return false;
    int event_base = 0, error_base = 0;
    // If the server lacks the extension, the display is closed and cleared so the next call starts
    // afresh.
    if (!query_extension_(display_, &event_base, &error_base)) {
      close_display_(display_);
      display_ = nullptr;
      return false;
    }
    return true;
  }

  template <typename F>
  static bool Bind(void* lib, const char* symbol, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, symbol));
    return out != nullptr;
  }

  bool Load() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    // libXss is tried only after libX11 loaded. Any missing library or symbol unloads both and
    // clears the handles, so the next Connect calls Load again.
    xss_ = x11_ ? dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL) : nullptr;
    const bool ok = xss_ && Bind(x11_, "XOpenDisplay", open_display_) &&
                    Bind(x11_, "XCloseDisplay", close_display_) &&
                    Bind(x11_, "XDefaultRootWindow", default_root_) && Bind(x11_, "XFree", free_) &&
                    Bind(xss_, "XScreenSaverQueryExtension", query_extension_) &&
                    Bind(xss_, "XScreenSaverAllocInfo", alloc_info_) &&
                    Bind(xss_, "XScreenSaverQueryInfo", query_info_);
    if (!ok) {
      if (xss_) dlclose(xss_);
      if (x11_) dlclose(x11_);
      xss_ = x11_ = nullptr;
    }
    return ok;
  }

  void* x11_ = nullptr;
  void* xss_ = nullptr;
  Display* display_ = nullptr;
  Display* (*open_display_)(const char*) = nullptr;
  int (*close_display_)(Display*) = nullptr;
  Window (*default_root_)(Display*) = nullptr;
  int (*free_)(void*) = nullptr;
  Bool (*query_extension_)(Display*, int*, int*) = nullptr;
  XScreenSaverInfo* (*alloc_info_)() = nullptr;
  Status (*query_info_)(Display*, Drawable, XScreenSaverInfo*) = nullptr;
};

// ---- D-Bus -------------------------------------------------------------------------------------

constexpr int kCallTimeoutMs = 500;

// One bus connection kept between calls and dropped when a call fails, so the next call
// connects again (the bus may have restarted).
class BusSource : public IdleTimeSource {
 public:
  ~BusSource() override { Drop(); }

 protected:
  virtual GDBusConnection* Connect() = 0;

  // Calls a method and returns its reply, or null.
  GVariant* Call(const char* service, const char* path, const char* interface, const char* method,
                 GVariant* args, const GVariantType* reply_type) {
    if (!connection_) connection_ = Connect();
    if (!connection_) {
      // args from g_variant_new is floating and would be consumed by the call; when no call
      // happens, it is sunk and released here so it does not leak.
      if (args) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, service, path, interface, method, args, reply_type,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
      // The connection is dropped only when it has closed; a method error such as an absent
      // service keeps it for the next call.
      if (g_dbus_connection_is_closed(connection_)) Drop();
      g_clear_error(&error);
    }
    return reply;
  }

  GVariant* Property(const char* service, const char* path, const char* interface,
                     const char* name) {
    // Properties.Get wraps the value in "(v)"; the value is unwrapped here, and the caller must
    // unref it.
    GVariant* reply = Call(service, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  static GDBusConnection* ConnectTo(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The error is discarded, and failure returns null.
    g_clear_error(&error);
    return connection;
  }

 private:
  void Drop() {
    if (connection_) g_object_unref(connection_);
    connection_ = nullptr;
  }

  GDBusConnection* connection_ = nullptr;
};

bool SocketExists(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, so this is true only when the path resolves to a socket.
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class GnomeIdleMonitorSource : public BusSource {
 public:
  std::string Name() const override { return "GNOME idle monitor"; }

  std::optional<uint64_t> IdleMilliseconds() override {
    GVariant* reply = Call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr,
                           G_VARIANT_TYPE("(t)"));
    if (!reply) return std::nullopt;
    guint64 idle = 0;
    // GetIdletime answers "(t)", an unsigned 64-bit count of milliseconds.
    g_variant_get(reply, "(t)", &idle);
    g_variant_unref(reply);
    return idle;
  }

 protected:
  // Only a session bus that is already there: never one started on demand (which the library
  // would otherwise try through X when no address is known).
  GDBusConnection* Connect() override {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An explicit address wins; otherwise $XDG_RUNTIME_DIR/bus is used only if a socket exists
    // there.
    if (address && *address) return ConnectTo(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return nullptr;
    const std::string socket = std::string(runtime) + "/bus";
    return SocketExists(socket) ? ConnectTo("unix:path=" + socket) : nullptr;
  }
};

class LogindIdleHintSource : public BusSource {
 public:
  std::string Name() const override { return "logind idle hint"; }

  std::optional<uint64_t> IdleMilliseconds() override {
    static constexpr const char* kService = "org.freedesktop.login1";
    // The "auto" session path lets logind pick the session of the calling process.
    static constexpr const char* kSession = "/org/freedesktop/login1/session/auto";
    static constexpr const char* kInterface = "org.freedesktop.login1.Session";
    GVariant* hint = Property(kService, kSession, kInterface, "IdleHint");
    if (!hint) return std::nullopt;
    const bool typed = g_variant_is_of_type(hint, G_VARIANT_TYPE_BOOLEAN);
    const bool idle = typed && g_variant_get_boolean(hint);
    g_variant_unref(hint);
    // A hint that is not a boolean gives no answer.
    if (!typed) return std::nullopt;
    // A session that is not idle is an answer of 0, not an absence, so the reader stops at this
    // source.
    if (!idle) return 0;
    GVariant* since = Property(kService, kSession, kInterface, "IdleSinceHintMonotonic");
    if (!since) return std::nullopt;
    std::optional<uint64_t> result;
    if (g_variant_is_of_type(since, G_VARIANT_TYPE_UINT64)) {
      // The hint is in microseconds. Example: 5,000,000 becomes 5000 ms, and a clock reading of
      // 65000 gives 60000 ms idle; a reading not past the hint gives 0.
      const uint64_t since_ms = g_variant_get_uint64(since) / 1000u;
      const uint64_t now = MonotonicTickMs();
      result = now > since_ms ? now - since_ms : 0;
    }
    g_variant_unref(since);
    return result;
  }

 protected:
  GDBusConnection* Connect() override {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address && *address) return ConnectTo(address);
    // The conventional system bus socket, used only when DBUS_SYSTEM_BUS_ADDRESS is unset and the
    // socket exists.
    const std::string socket = "/run/dbus/system_bus_socket";
    return SocketExists(socket) ? ConnectTo("unix:path=" + socket) : nullptr;
  }
};

}  // namespace

std::unique_ptr<IdleTimeSource> MakeXScreenSaverIdleSource() {
  return std::make_unique<XScreenSaverSource>();
}
std::unique_ptr<IdleTimeSource> MakeGnomeIdleMonitorSource() {
  return std::make_unique<GnomeIdleMonitorSource>();
}
std::unique_ptr<IdleTimeSource> MakeLogindIdleHintSource() {
  return std::make_unique<LogindIdleHintSource>();
}

// The first source that answers wins, so X comes before GNOME and GNOME before logind.
UserIdleReader::UserIdleReader() {
  sources_.push_back(MakeXScreenSaverIdleSource());
  sources_.push_back(MakeGnomeIdleMonitorSource());
  sources_.push_back(MakeLogindIdleHintSource());
}

// The caller chooses the sources and their order; null entries are skipped.
UserIdleReader::UserIdleReader(std::vector<std::unique_ptr<IdleTimeSource>> sources)
    : sources_(std::move(sources)) {}

UserIdleReader::~UserIdleReader() = default;

std::optional<uint64_t> UserIdleReader::IdleMilliseconds() {
  for (const auto& source : sources_) {
    if (!source) continue;
    std::optional<uint64_t> idle;
    try {
      idle = source->IdleMilliseconds();
    } catch (...) {
      // An exception counts as no answer, and the next source is asked.
      idle.reset();
    }
    if (idle) {
      last_source_ = source->Name();
      return idle;
    }
  }
  // Cleared so that LastSource never names a source from an earlier call.
  last_source_.clear();
  return std::nullopt;
}

}  // namespace platform
