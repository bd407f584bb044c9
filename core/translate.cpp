#include "core/translate.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/brand.h"
#include "core/folders.h"
#include "core/ini_text.h"
#include "core/language_table.h"
#include "core/log.h"
#include "core/registry.h"
#include "core/registry_names.h"

namespace {

constexpr const char16_t* kLanguagesSection = u"Languages";

struct TTextTable {
  std::shared_mutex lock;
  std::map<WideString, WideString> texts;  // lower-cased key -> text
  std::string language = kDefaultLanguage;
  std::shared_ptr<const TLookupHook> pre;   // null: identity
  std::shared_ptr<const TLookupHook> post;  // null: BrandSubstitute
};

TTextTable& Table() {
  static TTextTable table;
  return table;
}

// Replaces every occurrence of the ASCII `pattern`, ignoring ASCII case.
void ReplaceAllIgnoringCase(WideString& text, const WideString& pattern,
                            const WideString& replacement) {
  if (pattern.empty() || text.size() < pattern.size()) return;
  const WideString lowPattern = LowerAscii(pattern);
  const WideString lowText = LowerAscii(text);
  if (lowText.find(lowPattern) == WideString::npos) return;
  WideString out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit = lowText.find(lowPattern); hit != WideString::npos;
       hit = lowText.find(lowPattern, pos)) {
    out.append(text, pos, hit - pos);
    out += replacement;
    pos = hit + pattern.size();
  }
  out.append(text, pos, WideString::npos);
  text = std::move(out);
}

// C stdio rather than iostreams: a folder or an unreadable file must report failure, not throw.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  struct TCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, TCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  return !std::ferror(file.get());
}

}  // namespace

WideString BrandSubstitute(const WideString& text) {
  WideString result = text;
  ReplaceAllIgnoringCase(result, u"%BRAND%", kBrandName);
  ReplaceAllIgnoringCase(result, u"%BRAND_DOMAIN%", kBrandDomain);
  ReplaceAllIgnoringCase(result, u"|", u"\r\n");
  return result;
}

WideString Translate(const std::string& key, const WideString& defaultText) {
  TTextTable& table = Table();
  std::shared_ptr<const TLookupHook> pre;
  std::shared_ptr<const TLookupHook> post;
  {
    std::shared_lock<std::shared_mutex> guard(table.lock);
    pre = table.pre;
    post = table.post;
  }
  // Hooks run outside the lock: a hook may itself call Translate.
  WideString result = pre ? (*pre)(key, defaultText) : defaultText;
  {
    std::shared_lock<std::shared_mutex> guard(table.lock);
    if (!table.texts.empty()) {
      const auto it = table.texts.find(LowerAscii(platform::Utf8ToWide(key)));
      if (it != table.texts.end()) result = it->second;
    }
  }
  return post ? (*post)(key, result) : BrandSubstitute(result);
}

void SetPreLookupHook(TLookupHook hook) {
  auto shared = hook ? std::make_shared<const TLookupHook>(std::move(hook)) : nullptr;
  std::unique_lock<std::shared_mutex> guard(Table().lock);
  Table().pre = std::move(shared);
}

void SetPostLookupHook(TLookupHook hook) {
  auto shared = hook ? std::make_shared<const TLookupHook>(std::move(hook)) : nullptr;
  std::unique_lock<std::shared_mutex> guard(Table().lock);
  Table().post = std::move(shared);
}

bool LoadLanguage(const std::string& code, const std::string& path) {
  TTextTable& table = Table();
  {
    std::unique_lock<std::shared_mutex> guard(table.lock);
    table.texts.clear();
    table.language = kDefaultLanguage;
  }
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const TIniText ini(platform::Utf8ToWide(bytes));

  std::string language = kDefaultLanguage;
  if (!code.empty() && ini.HasValue(kLanguagesSection, platform::Utf8ToWide(code))) language = code;

  std::map<WideString, WideString> texts;
  for (const auto& [key, text] : ini.SectionValues(platform::Utf8ToWide(language))) {
    texts.emplace(LowerAscii(key), text);
  }
  std::unique_lock<std::shared_mutex> guard(table.lock);
  table.texts = std::move(texts);
  table.language = language;
  return !table.texts.empty();
}

std::string CurrentLanguage() {
  std::shared_lock<std::shared_mutex> guard(Table().lock);
  return Table().language;
}

std::string GetLanguageSetting(bool allowEmpty) {
  std::string code;
  try {
    // An empty stored code names no language, so it does not hide the machine's choice.
    if ((!ReadText(THive::CurrentUser, kAppKey, regname::kLanguage, code) || code.empty()) &&
        !ReadText(THive::LocalMachine, kAppKey, regname::kLanguage, code)) {
      code.clear();
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    code.clear();
  }
  if (code.empty() && !allowEmpty) code = kDefaultLanguage;
  return code;
}

void SetLanguageSetting(const std::string& code) {
  for (THive hive : {THive::CurrentUser, THive::LocalMachine}) {
    try {
      WriteText(hive, kAppKey, regname::kLanguage, code);
    } catch (...) {
      BW_LOG_CAUGHT();
      // A user without write access to the machine hive still gets the per-user setting.
    }
  }
}

void ApplyLanguage() {
  try {
    LoadLanguage(GetLanguageSetting(false), TranslationFile());
  } catch (...) {
    BW_LOG_CAUGHT();
    // Without a language file every text keeps its English default.
  }
  // The shell extension cannot look texts up itself; it shows what was stored here last.
  // The captions' translation keys are the names of the values that carry them.
  const WideString add = Translate(regname::kShellMenuItemAdd, u"Add to %BRAND% backup");
  const WideString remove =
      Translate(regname::kShellMenuItemRemove, u"Remove from %BRAND% backup");
  for (THive hive : {THive::CurrentUser, THive::LocalMachine}) {
    try {
      WriteWideText(hive, kAppKey, regname::kShellMenuItemAdd, add);
      WriteWideText(hive, kAppKey, regname::kShellMenuItemRemove, remove);
    } catch (...) {
      BW_LOG_CAUGHT();
      // Write errors are ignored: the captions are refreshed at every start.
    }
  }
}

void ApplySetupLanguage() {
  try {
    std::string code = GetLanguageSetting(true);
    std::string setup;
    if (!ReadText(THive::CurrentUser, kAppKey, regname::kSetupLanguage, setup)) setup.clear();
    const bool setupChosen = !setup.empty() && setup != kDefaultLanguage;
    if (code.empty() || setupChosen) {
      // Linux has no language identifier: the user's message locale picks the table's code.
      const std::string locale = UserMessagesLocale();
      code = LanguageCodeFromLocale(locale);
      if (setupChosen) code = setup;
      const std::string path = TranslationFile();
      LoadLanguage(code, path);
      if (CurrentLanguage() == code) {
        SetLanguageSetting(code);
      } else {
        code = IsoLanguageFromLocale(locale);
        LoadLanguage(code, path);
        if (CurrentLanguage() == code) SetLanguageSetting(code);
      }
    }
  } catch (...) {
    BW_LOG_CAUGHT();
    // Installation goes on with whatever language is configured.
  }
  ApplyLanguage();
}
