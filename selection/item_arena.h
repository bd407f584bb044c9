#pragma once
// Memory for objects that live exactly as long as a list of items: the nodes of a library's
// items and the records of a loaded listing. A set can hold millions of them; taken one by one
// from the heap each costs a header and a rounding, and they are scattered over pages touched
// for the first time. Here they are cut from large blocks one after the other and all freed
// together, so an item's memory is its own size and the blocks fill page by page.
//
// Nothing is given back before Release: an object destroyed earlier leaves its bytes unused.
// That suits lists that only grow until they are emptied whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

class TItemArena {
 public:
  TItemArena() = default;
  TItemArena(const TItemArena&) = delete;
  TItemArena& operator=(const TItemArena&) = delete;

  void* Allocate(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (blocks_.empty() || at + size > block_size_) {
      NewBlock(size + align);
      at = (used_ + align - 1) & ~(align - 1);
    }
    used_ = at + size;
    return blocks_.back().get() + at;
  }

  // Frees every block; whatever was made here must be destroyed before.
  void Release() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = 0;
    block_size_ = 0;
  }

 private:
  // A short list stays in a small block; a long one takes ever larger ones, up to a size that
  // keeps the unused end of the last block small against the whole.
  static constexpr size_t kFirstBlock = 4 << 10;
  static constexpr size_t kLargestBlock = 1 << 20;

  void NewBlock(size_t atLeast) {
    const size_t next = block_size_ == 0 ? kFirstBlock : std::min(block_size_ * 2, kLargestBlock);
    block_size_ = std::max(next, atLeast);
    // Not value-initialised: the pages are touched only as objects are placed in them.
    blocks_.emplace_back(new char[block_size_]);
    used_ = 0;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t block_size_ = 0;
};

// A standard allocator drawing from a TItemArena (for node containers); giving back is a no-op.
template <class T>
class TItemArenaAllocator {
 public:
  using value_type = T;

  explicit TItemArenaAllocator(TItemArena* arena) noexcept : arena_(arena) {}
  template <class U>
  TItemArenaAllocator(const TItemArenaAllocator<U>& other) noexcept : arena_(other.Arena()) {}

  T* allocate(size_t n) { return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) noexcept {}

  TItemArena* Arena() const noexcept { return arena_; }

  // A container keeps the arena it was made with: moving or swapping two containers of
  // different arenas is not allowed (the owners forbid it).
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;

  template <class U>
  bool operator==(const TItemArenaAllocator<U>& other) const noexcept {
    return arena_ == other.Arena();
  }
  template <class U>
  bool operator!=(const TItemArenaAllocator<U>& other) const noexcept {
    return arena_ != other.Arena();
  }

 private:
  TItemArena* arena_;
};
