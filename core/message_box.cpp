/*
 * Decides whether a box may reach the user and hands it to the front end's presenter. The
 * presenter pointer, the run switch and the visibility callback are process-wide state that the
 * program sets at start. IsSilentRun reads the switch and the callback, and ShowMessageBox asks it
 * before doing anything else, so a program that sets neither is never silent. The
 * do-not-show-again ticks and the silent-run stamp are values under kAppKey in the current user's
 * hive.
 */
#include "core/message_box.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "core/date_time.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/strings.h"
#include "core/user_track.h"

namespace {

// A hidden scheduled run shows the first message after a quiet spell this long.
constexpr double kSilentSpellDays = 2.0;

// Not owned: nothing here deletes it. It is atomic so it can be swapped without the lock;
// ShowMessageBox loads it once and uses that one pointer for the whole call.
std::atomic<TMessageBoxPresenter*> g_presenter{nullptr};
std::mutex g_context_lock;
std::string g_run_switch;
std::function<bool()> g_main_window_visible;

bool SwitchIs(const std::string& value, const char* expected) {
  return EqualsNoCase(value, expected);
}

}  // namespace

WideString HtmlEscape(const WideString& text) {
  WideString out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void SetMessageBoxPresenter(TMessageBoxPresenter* presenter) { g_presenter.store(presenter); }

void SetRunSwitch(const std::string& firstArgument) {
  std::lock_guard<std::mutex> hold(g_context_lock);
  g_run_switch = firstArgument;
}

std::string RunSwitch() {
  std::lock_guard<std::mutex> hold(g_context_lock);
  return g_run_switch;
}

void SetMainWindowVisibleQuery(std::function<bool()> isVisible) {
  std::lock_guard<std::mutex> hold(g_context_lock);
  g_main_window_visible = std::move(isVisible);
}

// Both values are copied under the lock and the callback runs outside it, so a callback that calls
// RunSwitch cannot deadlock on the non-recursive mutex. A visible main window makes any run
// non-silent.
bool IsSilentRun() {
  std::string run_switch;
  std::function<bool()> visible;
  {
    std::lock_guard<std::mutex> hold(g_context_lock);
    run_switch = g_run_switch;
    visible = g_main_window_visible;
  }
  if (visible && visible()) return false;
  // A scheduled run stays silent and stamps when that silence began. Once the stamp is older than
  // kSilentSpellDays, one box is let through and the stamp is removed, so the next box starts a
  // new spell. Example: stamp at day 10.0, box at day 12.5: 2.5 > 2, so it is shown; the box after
  // it writes a fresh stamp and stays silent.
  if (SwitchIs(run_switch, "/SCHEDULED_BACKUP")) {
    TDateTime stamp = 0;
    if (ReadDateTime(THive::CurrentUser, kAppKey, regname::kLastSilentError, stamp)) {
      // Either direction: a stamp from a clock that was later set back counts as old too.
      if (std::fabs(Now() - stamp) > kSilentSpellDays) {
        DeleteValue(THive::CurrentUser, kAppKey, regname::kLastSilentError);
        return false;
      }
      return true;
    }
    WriteDateTime(THive::CurrentUser, kAppKey, regname::kLastSilentError, Now());
    return true;
  }
  return SwitchIs(run_switch, "/BUBBLE") || SwitchIs(run_switch, "/CHECK_RENEW");
}

int ShowMessageBox(const WideString& heading, const WideString& text, const WideString& okCaption,
                   int suppressedResult, const std::vector<WideString>* lines,
                   const std::string& doNotShowAgainName, const WideString& cancelCaption) {
  int result = 0;
  try {
    if (text.empty() || IsSilentRun()) return 0;
    TMessageBoxPresenter* presenter = g_presenter.load();
    // The window is brought up and the visit is counted before the do-not-show-again check, so a
    // suppressed box still does both. That check comes before the presenter test, so
    // suppressedResult is returned even when no presenter is installed.
    if (presenter) presenter->BringMainWindowUp();
    UserTrack().CountPageVisit("MB");
    if (!doNotShowAgainName.empty()) {
      // A value that cannot be read counts as not set.
      std::string stored;
      if (ReadText(THive::CurrentUser, kAppKey, doNotShowAgainName, stored) && stored == "1")
        return suppressedResult;
    }
    if (!presenter) return 0;
    TMessageBoxRequest request;
    request.heading = heading;
    request.text = text;
    request.okCaption = okCaption;
    request.cancelCaption = cancelCaption;
    if (lines) {
      request.lines = *lines;
      request.showLines = true;
    }
    request.offerDoNotShowAgain = !doNotShowAgainName.empty();
    const TMessageBoxAnswer answer = presenter->Present(request);
    // Set before the tracking and the registry write, so an exception from those still returns the
    // answer rather than 0.
    result = answer.result;
    UserTrack().CountEvent("MB", result == 1 ? "OK" : "C", false);
    // Whichever button closed the box, a ticked box is remembered.
    if (request.offerDoNotShowAgain && answer.doNotShowAgain)
      WriteText(THive::CurrentUser, kAppKey, doNotShowAgainName, "1");
  } catch (...) {
    BW_LOG_CAUGHT();
  }
  return result;
}
