/*
 * Builds the error text of a failed open and manages TFile's handle. Moves carry over the handle,
 * the lock flag and the path, and leave the source at -1 so that only one object closes the
 * handle. Release closes it at most once and resets the state.
 */
#include "platform/OpenFile.h"

#include <utility>

#include "platform/OsPrimitives.h"

namespace korvid::platform {

std::string os::OpenFailureContext(const std::string& path, bool write, bool mayCreate) {
  if (!write) return "Cannot open file " + path;
  if (mayCreate) return "Cannot create file " + path;
  return "Cannot open " + path + " for writing";
}

TFile::~TFile() {
  Release();
}

TFile::TFile(TFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      locked_(std::exchange(other.locked_, false)),
      path_(std::move(other.path_)) {}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, -1);
    locked_ = std::exchange(other.locked_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

void TFile::Release() {
  // Passing locked_ lets the sharing lock be given up before the handle closes.
  if (handle_ != -1) os::CloseFileHandle(handle_, locked_);
  handle_ = -1;
  locked_ = false;
}

}  // namespace korvid::platform
