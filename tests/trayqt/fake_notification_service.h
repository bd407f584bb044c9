/*
 * A fake desktop notification service, published on a given bus address through a FakeBusObject,
 * that records each call it receives. Both Notify and CloseNotification arrive at Handle, which
 * decodes the arguments, appends a Call under the mutex and returns the reply. Calls gives tests a
 * copy of that list. Click emits ActionInvoked with the "default" action, as if the user clicked
 * the notification. Ids start at 1, and a Notify with a nonzero replaces id gets that same id
 * back.
 */
#pragma once
// A fake desktop notification service (org.freedesktop.Notifications) on a private bus,
// recording every Notify and CloseNotification it gets.
//
// Include before any Qt header (see tests/fakes/fake_dbus.h).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_dbus.h"

namespace bwtest {

class FakeNotificationService {
 public:
  struct Call {
    std::string method;
    uint32_t id = 0;         // Notify: the id given back; CloseNotification: the id closed
    uint32_t replacesId = 0;
    std::string summary, body;
    int32_t timeout = 0;
  };

  // The handler lambda captures this, so Handle can run as soon as the bus object exists. mutex_,
  // calls_ and next_id_ are declared before object_, so they are already built by then.
  explicit FakeNotificationService(const std::string& address)
      : object_(std::make_unique<FakeBusObject>(
            address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
            [this](const std::string& method, GVariant* parameters) { return Handle(method, parameters); })) {}

  bool Ok() const { return object_->Ok(); }

  // Returns a copy taken under the lock, so the caller can look at it while Handle keeps
  // appending.
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // A click on notification `id`.
  void Click(uint32_t id) {
    object_->Emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "default"));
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

  GVariant* Handle(const std::string& method, GVariant* parameters) {
    Call call;
    call.method = method;
    std::lock_guard<std::mutex> lock(mutex_);
    if (method == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      // "&s" borrows strings from parameters, so summary and body are copied into call before the
      // call ends. "@" hands back owned references, which are released below.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &call.replacesId, &icon, &summary, &body,
                    &actions, &hints, &call.timeout);
      call.summary = summary;
      call.body = body;
      g_variant_unref(actions);
      g_variant_unref(hints);
      // For example, a first Notify with replaces id 0 gets 1, and next_id_ becomes 2. A later
      // Notify replacing 1 gets 1 back and leaves next_id_ at 2.
      call.id = call.replacesId != 0 ? call.replacesId : next_id_++;
      calls_.push_back(call);
      return g_variant_new("(u)", call.id);
    }
    // Any method other than Notify is read as CloseNotification's single id argument.
    g_variant_get(parameters, "(u)", &call.id);
    calls_.push_back(call);
    return g_variant_new("()");
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
  uint32_t next_id_ = 1;
  std::unique_ptr<FakeBusObject> object_;  // last: it calls Handle until it is gone
};

}  // namespace bwtest
