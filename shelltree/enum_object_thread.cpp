#include "shelltree/enum_object_thread.h"

#include <thread>

TEnumObjectThread::TEnumObjectThread(std::shared_ptr<TShellEnumerator> enumerator, std::string folder,
                                     unsigned flags)
    : enumerator_(std::move(enumerator)), folder_(std::move(folder)), flags_(flags) {}

std::shared_ptr<TEnumObjectThread> TEnumObjectThread::Start(std::shared_ptr<TShellEnumerator> enumerator,
                                                            std::string folder, unsigned flags) {
  std::shared_ptr<TEnumObjectThread> self(
      new TEnumObjectThread(std::move(enumerator), std::move(folder), flags));
  // Detached: nobody may have to wait for a listing stuck in the kernel. The thread keeps the
  // object alive until the listing returns.
  std::thread([self] { self->Run(); }).detach();
  return self;
}

void TEnumObjectThread::Run() {
  std::vector<TShellEntry> entries;
  bool ok = false;
  try {
    ok = enumerator_ != nullptr && enumerator_->Enumerate(folder_, flags_, cancel_, entries);
  } catch (...) {
    ok = false;  // a listing that throws is a folder that cannot be read
  }
  if (ok && !cancel_) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = std::move(entries);
  }
  result_ = ok && !cancel_ ? kSucceeded : kFailed;
}

std::vector<TShellEntry> TEnumObjectThread::TakeEntries() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(entries_);
}
