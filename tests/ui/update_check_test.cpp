// "BW /CHECK" as the tray starts it, end to end: an offer published on bwservice that is not
// silent asks its question and shows the update window, and the signed package it names is
// installed. The check runs in a child process, since it makes its own application object.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "core/folders.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/updates.h"
#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/http_test_server.h"
#include "tests/fakes/service_fixture.h"
#include "tests/fakes/test_files.h"
#include "tests/fakes/test_signing_key.h"
#include "ui/desktop_startup.h"
#include "update/package_signature.h"

namespace {

// What the user saw, one line per sight, in the file named by BWTEST_SEEN.
void Note(const std::string& what) {
  static std::set<std::string> noted;
  if (!noted.insert(what).second) return;
  std::ofstream(std::getenv("BWTEST_SEEN"), std::ios::app) << what << "\n";
}

// The user: answers "Yes" to the question and notes the update window when it shows. Runs
// from the application's constructor, so it is there before the check starts.
void WatchAsTheUser() {
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      if (window->objectName() == "FormMessageBox") {
        Note("question");
        if (auto* yes = window->findChild<QPushButton*>("ButtonOK")) yes->click();
      } else if (window->objectName() == "FormUpdate") {
        Note("update window");
      }
    }
  });
  timer->start(10);
}

// args[0]: the release key standing in for the real one, as hex.
BWTEST_CHILD_ROLE(daily_check) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const TEd25519PublicKey key = bwtest::PublicKeyFromHex(args.at(0));
  SetReleasePublicKeyForTests(&key);
  qAddPreRoutine(WatchAsTheUser);
  char name[] = "BW";
  char check[] = "/CHECK";
  char* argv[] = {name, check, nullptr};
  return RunDesktopProgram(2, argv);
}

TEST(DailyCheckWithWindows, AnOfferThatIsNotSilentAsksShowsItsWindowAndInstalls) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  const std::string install = bwtest::MakeTempDir("install") + "/";
  WriteText(THive::LocalMachine, kAppKey, regname::kAppPath, install + "BW");
  bwtest::WriteFile(install + "BW", "old BW");

  bwtest::TTestKey key;
  const std::string package = "served BW";
  const std::string signature = key.Sign(package);
  bwtest::THttpTestServer packages([&](const bwtest::THttpTestRequest& request) {
    bwtest::THttpTestResponse answer;
    if (request.Target == "/pkg/BW") {
      answer.Body = package;
    } else if (request.Target == "/pkg/BW.sig") {
      answer.Body = signature;
    } else {
      answer.Status = 404;
    }
    return answer;
  });

  bwtest::TServiceFixture service;
  WriteText(THive::CurrentUser, kAppKey, regname::kApiGlobalUrl, service.BaseUrl());
  ASSERT_TRUE(service.Admin("publish-offer", {{"ent", "BW"}, {"url", packages.Url("/pkg/BW")}}));
  ASSERT_TRUE(service.Admin("set-silent", {{"value", "0"}}));

  const std::string seen = bwtest::MakeTempDir("seen") + "/seen";
  bwtest::ScopedEnv seenFile("BWTEST_SEEN", seen.c_str());
  ASSERT_EQ(bwtest::WaitChild(bwtest::SpawnChild("daily_check", {key.PublicKeyHex()})), 0);

  EXPECT_EQ(bwtest::ReadFile(seen), "question\nupdate window\n");
  EXPECT_EQ(bwtest::ReadFile(install + "BW"), package);
  struct stat st {};
  ASSERT_EQ(stat((install + "BW").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
