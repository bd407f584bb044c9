#include "backup/digest_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <vector>

#include "backup/md5_thread.h"
#include "core/attributes.h"
#include "core/format.h"
#include "selection/server_libraries.h"
#include "support/file_env_stream.h"
#include "support/md5_lanes.h"

namespace {

bool SameState(const TLocalFileState& a, const TLocalFileState& b) {
  return a.Size == b.Size && a.Attributes == b.Attributes && a.Created == b.Created &&
         a.Modified == b.Modified && a.HasBirthTime == b.HasBirthTime;
}

}  // namespace

bool CheckDigestsFile(const TLocalFileState& local, const TRemoteFileDetails& record) {
  return record.Size == local.Size && SameAttributes(local.Attributes, record.Attributes) &&
         FormatStamp(local.Modified) == FormatStamp(record.Modified);
}

TDigestAhead::TDigestAhead(platform::TFileEnv& env, TShareMode share, bool sideBySide)
    : env_(env), share_(share), lanes_(sideBySide ? TMD5Lanes::Lanes() : 0) {
  // Helpers in lanes keep both cores digesting; one helper that reads one file at a time is
  // joined by the job itself while it waits.
  const size_t helpers = lanes_ > 0 && std::thread::hardware_concurrency() > 1 ? 2 : 1;
  for (size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { Helper(); });
}

TDigestAhead::~TDigestAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    if (helper_digest_) helper_digest_->Terminate();
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void TDigestAhead::Plan(const WideString& serverPath, const WideString& localPath,
                        const TLocalFileState& state) {
  auto item = std::make_shared<TItem>();
  item->ServerPath = serverPath;
  item->LocalPath = localPath;
  item->Before = state;
  {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
}

size_t TDigestAhead::Waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  size_t waiting = 0;
  for (const auto& item : items_) waiting += item->State == TState::Planned ? 1 : 0;
  return waiting;
}

size_t TDigestAhead::WaitingWanted() const {
  return lanes_ > 0 ? lanes_ * helpers_.size() : 2;
}

void TDigestAhead::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  // A file being read stays with its reader (shared); it is simply no longer found.
  items_.clear();
}

std::shared_ptr<TDigestAhead::TItem> TDigestAhead::TakeNextPlanned(int64_t sizeLimit) {
  for (const auto& item : items_) {
    if (item->State == TState::Planned && item->Before.Size <= sizeLimit) {
      item->State = TState::Reading;
      return item;
    }
  }
  return nullptr;
}

void TDigestAhead::Read(TItem& item, bool byHelper) {
  bool ok = false;
  std::string digest;
  try {
    const std::string local = platform::WideToUtf8(item.LocalPath);
    // A file another program holds is left to the job, which copies it first.
    if (!HeldByAnother(local, share_, env_)) {
      TEnvFileStream stream(env_, local, platform::TFileOpen::Read);
      TMD5Thread md5(stream, false);
      if (byHelper) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) md5.Terminate();
        helper_digest_ = &md5;
      }
      md5.RunHere();
      if (byHelper) {
        std::lock_guard<std::mutex> hold(lock_);
        helper_digest_ = nullptr;
      }
      // The digest stands for the file only when nothing changed it while it was read.
      TLocalFileState after;
      ok = md5.Success() && ReadLocalFileState(item.LocalPath, after, env_) &&
           SameState(after, item.Before);
      if (ok) digest = md5.DigestText();
    }
  } catch (const std::exception&) {
    ok = false;  // the job reads it again and reports what went wrong
  }
  Settle(item, ok, std::move(digest));
}

void TDigestAhead::Settle(TItem& item, bool ok, std::string digest) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    item.Digest = std::move(digest);
    item.State = ok ? TState::Done : TState::Failed;
  }
  changed_.notify_all();
}

void TDigestAhead::HelperInLanes(size_t lanes) {
  // Each lane reads its file in pieces of this size; all lanes' pieces together stay within
  // the processor's cache while they are digested.
  constexpr size_t kPiece = 64 * 1024;
  struct TLane {
    std::shared_ptr<TItem> Item;
    std::unique_ptr<TEnvFileStream> Stream;
    int64_t Left = 0;  // bytes of the file not read yet
    size_t Have = 0;   // bytes in the lane's buffer
    size_t Used = 0;   // of which digested
  };
  std::vector<TLane> lane(lanes);
  std::unique_ptr<unsigned char[]> buffers(new unsigned char[lanes * kPiece]);
  TMD5Lanes md5;
  std::vector<const unsigned char*> data(lanes);
  auto end = [&](size_t i, bool ok, std::string digest) {
    TLane& l = lane[i];
    l.Stream.reset();
    // The digest stands for the file only when nothing changed it while it was read.
    if (ok) {
      try {
        TLocalFileState after;
        ok = ReadLocalFileState(l.Item->LocalPath, after, env_) && SameState(after, l.Item->Before);
      } catch (const std::exception&) {
        ok = false;
      }
    }
    Settle(*l.Item, ok, ok ? std::move(digest) : std::string());
    l.Item.reset();
  };
  for (;;) {
    std::vector<size_t> started;
    {
      std::unique_lock<std::mutex> hold(lock_);
      auto busy = [&] {
        for (const TLane& l : lane) {
          if (l.Item) return true;
        }
        return false;
      };
      if (!busy()) {
        changed_.wait(hold, [&] {
          if (stopping_) return true;
          for (const auto& item : items_) {
            if (item->State == TState::Planned) return true;
          }
          return false;
        });
      }
      if (stopping_) break;
      for (size_t i = 0; i < lanes; ++i) {
        if (lane[i].Item) continue;
        lane[i].Item = TakeNextPlanned();
        if (!lane[i].Item) break;
        started.push_back(i);
      }
    }
    for (size_t i : started) {
      TLane& l = lane[i];
      try {
        const std::string local = platform::WideToUtf8(l.Item->LocalPath);
        // A file another program holds is left to the job, which copies it first.
        if (HeldByAnother(local, share_, env_)) {
          end(i, false, std::string());
          continue;
        }
        l.Stream = std::make_unique<TEnvFileStream>(env_, local, platform::TFileOpen::Read);
        l.Left = l.Item->Before.Size;
        l.Have = l.Used = 0;
        md5.Start(i);
      } catch (const std::exception&) {
        end(i, false, std::string());
      }
    }
    // Every lane gets at least one whole block to digest, or its file's end.
    bool ended = false;
    for (size_t i = 0; i < lanes; ++i) {
      TLane& l = lane[i];
      if (!l.Item) continue;
      unsigned char* buffer = buffers.get() + i * kPiece;
      if (l.Have - l.Used < TMD5Lanes::kBlock && l.Left > 0) {
        std::memmove(buffer, buffer + l.Used, l.Have - l.Used);
        l.Have -= l.Used;
        l.Used = 0;
        try {
          while (l.Have < kPiece && l.Left > 0) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kPiece - l.Have, l.Left));
            const size_t got = l.Stream->Read(buffer + l.Have, want);
            if (got == 0) break;  // the file shrank: the state check says so
            l.Have += got;
            l.Left -= static_cast<int64_t>(got);
          }
        } catch (const std::exception&) {
          end(i, false, std::string());
          ended = true;
          continue;
        }
        if (l.Left > 0 && l.Have - l.Used < TMD5Lanes::kBlock) {
          end(i, false, std::string());
          ended = true;
          continue;
        }
      }
      if (l.Left == 0 && l.Have - l.Used < TMD5Lanes::kBlock) {
        end(i, true, MD5ToText(md5.Finish(i, buffer + l.Used, l.Have - l.Used)));
        ended = true;
      }
    }
    if (ended) continue;  // free lanes take the next planned files first
    size_t blocks = SIZE_MAX;
    for (size_t i = 0; i < lanes; ++i) {
      data[i] = nullptr;
      if (!lane[i].Item) continue;
      data[i] = buffers.get() + i * kPiece + lane[i].Used;
      blocks = std::min(blocks, (lane[i].Have - lane[i].Used) / TMD5Lanes::kBlock);
    }
    if (blocks == SIZE_MAX) continue;
    md5.Update(data.data(), blocks);
    for (TLane& l : lane) {
      if (l.Item) l.Used += blocks * TMD5Lanes::kBlock;
    }
  }
  // Stopped: files under way are left unread.
  for (size_t i = 0; i < lanes; ++i) {
    if (lane[i].Item) {
      lane[i].Stream.reset();
      Settle(*lane[i].Item, false, std::string());
    }
  }
}

void TDigestAhead::Helper() {
  if (lanes_ > 0) {
    HelperInLanes(lanes_);
    return;
  }
  for (;;) {
    std::shared_ptr<TItem> item;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return stopping_ || (item = TakeNextPlanned()) != nullptr; });
      if (stopping_) return;
    }
    Read(*item, true);
  }
}

bool TDigestAhead::Take(const WideString& serverPath, const TLocalFileState& now, std::string& md5,
                        const std::function<bool()>& goOn) {
  std::unique_lock<std::mutex> hold(lock_);
  auto found = std::find_if(items_.begin(), items_.end(),
                            [&](const std::shared_ptr<TItem>& i) { return i->ServerPath == serverPath; });
  if (found == items_.end()) return false;  // not planned: the job reads it
  std::shared_ptr<TItem> item = *found;
  // Files planned before this one have been passed by the job: of no use any more.
  items_.erase(items_.begin(), found + 1);
  if (item->State == TState::Planned) return false;  // nobody started it: the job reads it
  while (item->State == TState::Reading) {
    // Rather than wait, the job reads the next planned file itself; only a file read quickly,
    // as the job answers a stop only between files meanwhile. Helpers in lanes need no help.
    std::shared_ptr<TItem> next = lanes_ == 0 ? TakeNextPlanned(kHelpLimit) : nullptr;
    if (next) {
      hold.unlock();
      Read(*next, false);
      hold.lock();
      continue;
    }
    if (!changed_.wait_for(hold, std::chrono::milliseconds(20),
                           [&] { return item->State != TState::Reading; })) {
      hold.unlock();
      const bool go = goOn ? goOn() : true;
      hold.lock();
      if (!go) return false;
    }
  }
  if (item->State != TState::Done || !SameState(item->Before, now)) return false;
  md5 = item->Digest;
  return true;
}
