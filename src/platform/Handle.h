// The system's handles (file descriptors on POSIX, HANDLEs and SOCKETs on
// Windows) as one integer type, and an owner that closes one.
#pragma once

#include <cstdint>
#include <utility>

namespace korvid::platform {

using TNativeHandle = intptr_t;
inline constexpr TNativeHandle kNoHandle = -1;

// Closes the handle if it is open and sets it to kNoHandle.
void CloseHandle(TNativeHandle& handle);

// Owns one handle and closes it when destroyed. Move-only: exactly one owner
// closes it. Get lends the handle (to a read, a wait, a child's launch
// options) without giving it away.
class TUniqueHandle {
 public:
  TUniqueHandle() = default;
  explicit TUniqueHandle(TNativeHandle handle) : handle_(handle) {}
  ~TUniqueHandle() { Reset(); }
  TUniqueHandle(TUniqueHandle&& other) noexcept : handle_(other.Release()) {}
  TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueHandle(const TUniqueHandle&) = delete;
  TUniqueHandle& operator=(const TUniqueHandle&) = delete;

  TNativeHandle Get() const { return handle_; }
  bool Valid() const { return handle_ != kNoHandle; }
  // Gives the handle up without closing it.
  TNativeHandle Release() { return std::exchange(handle_, kNoHandle); }
  // Closes the handle held (if any) and takes `handle`.
  void Reset(TNativeHandle handle = kNoHandle) {
    if (handle == handle_) return;
    TNativeHandle old = std::exchange(handle_, handle);
    CloseHandle(old);
  }

 private:
  TNativeHandle handle_ = kNoHandle;
};

}  // namespace korvid::platform
