// The names of replacement files, the targets being replaced and the moves
// of a replacement, alike on every system.
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "platform/PathChain.h"
#include "platform/ReplaceFile.h"

namespace korvid::platform {

namespace {

// The length constant leaves out the terminating NUL, so the marker counts 8 characters.
const char kMarker[] = ".korvid-";
constexpr size_t kMarkerLength = sizeof kMarker - 1;
constexpr size_t kRandomLength = 6;
// 62 letters and digits, the same set IsLetterOrDigit accepts when names are recognised.
const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Guards Targets(); both are function-local statics, created on first use.
std::mutex& TargetsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string>& Targets() {
  static std::set<std::string> targets;
  return targets;
}

}  // namespace

std::string ReplacementName(const std::string& name) {
  // Subtracts the leading dot, the 8-character marker and 6 random characters from the longest
  // name; a limit of 255 leaves room for 240 bytes of NAME.
  const size_t room = MaxNameLength() - 1 - kMarkerLength - kRandomLength;
  size_t keep = std::min(name.size(), room);
  // Never in the middle of a UTF-8 sequence.
  while (keep > 0 && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so the cut lands at the start of a
    // character. When keep equals the size, nothing is cut.
    --keep;
  }
  // One generator per thread, seeded once, so concurrent callers share no state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about the
  // string concatenation that says the same.
  std::string out;
  out.reserve(1 + keep + kMarkerLength + kRandomLength);
  out += '.';
  out.append(name, 0, keep);
  out += kMarker;
  // sizeof kLetters - 2 is 61, the last letter before the NUL.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (size_t i = 0; i < kRandomLength; ++i) out += kLetters[pick(random)];
  return out;
}

bool IsReplacementName(const std::string& name) {
  // The 14-character tail needs a name of at least 15 characters. The part between the dot and the
  // marker is not checked, so ".x.korvid-Ab12cd" passes.
  const size_t tail = kMarkerLength + kRandomLength;
  if (name.size() < 1 + tail || name[0] != '.') return false;
  if (name.compare(name.size() - tail, kMarkerLength, kMarker) != 0) return false;
  for (size_t i = name.size() - kRandomLength; i < name.size(); ++i) {
    if (!IsLetterOrDigit(name[i])) return false;
  }
  return true;
}

bool ClaimReplacementTarget(const std::string& target) {
  std::lock_guard<std::mutex> lock(TargetsMutex());
  // insert reports false when the target is already present, which refuses a second claim.
  return Targets().insert(target).second;
}

void ReleaseReplacementTarget(const std::string& target) {
  std::lock_guard<std::mutex> lock(TargetsMutex());
  Targets().erase(target);
}

TFileReplacement::~TFileReplacement() {
  Discard();
}

TFileReplacement::TFileReplacement(TFileReplacement&& other) noexcept {
  *this = std::move(other);
}

TFileReplacement& TFileReplacement::operator=(TFileReplacement&& other) noexcept {
  if (this != &other) {
    // The replacement held so far is discarded before being overwritten. The exchanges leave the
    // source closed and unregistered.
    Discard();
    dir_ = std::exchange(other.dir_, -1);
    file_ = std::exchange(other.file_, -1);
    lock_ = std::exchange(other.lock_, -1);
    registered_ = std::exchange(other.registered_, false);
    target_ = std::move(other.target_);
    dirPath_ = std::move(other.dirPath_);
    name_ = std::move(other.name_);
    temp_ = std::move(other.temp_);
  }
  return *this;
}

}  // namespace korvid::platform
