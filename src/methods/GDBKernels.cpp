#include "methods/GDBKernels.h"

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "debug/GDBKernel.h"

namespace korvid {

namespace {

std::mutex GDBKernelsLock;
std::map<int32_t, std::shared_ptr<TGDBKernel>> GDBKernels;
int32_t GDBKernelIdCounter = -1;

// Called with GDBKernelsLock held.
int32_t NewGDBKernelId() {
  if (GDBKernelIdCounter == -1) {
    std::mt19937 generator(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    GDBKernelIdCounter = std::uniform_int_distribution<int32_t>(0, 9999)(generator);
  } else {
    ++GDBKernelIdCounter;
  }
  return GDBKernelIdCounter;
}

}  // namespace

int32_t RegisterGDBKernel(std::shared_ptr<TGDBKernel> kernel) {
  std::lock_guard<std::mutex> lock(GDBKernelsLock);
  int32_t id = NewGDBKernelId();
  GDBKernels[id] = std::move(kernel);
  return id;
}

std::shared_ptr<TGDBKernel> FindGDBKernel(int32_t id, std::string& error) {
  std::lock_guard<std::mutex> lock(GDBKernelsLock);
  auto it = GDBKernels.find(id);
  if (it == GDBKernels.end()) {
    error = "Invalid GDB kernel id: " + std::to_string(id);
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<TGDBKernel> RemoveGDBKernel(int32_t id) {
  std::lock_guard<std::mutex> lock(GDBKernelsLock);
  auto it = GDBKernels.find(id);
  if (it == GDBKernels.end()) return nullptr;
  std::shared_ptr<TGDBKernel> kernel = std::move(it->second);
  GDBKernels.erase(it);
  return kernel;
}

void StopAllGDBKernels() {
  std::lock_guard<std::mutex> lock(GDBKernelsLock);
  for (auto& [id, kernel] : GDBKernels) kernel->Stop();
}

void FreeAllGDBKernels() {
  std::map<int32_t, std::shared_ptr<TGDBKernel>> kernels;
  {
    std::lock_guard<std::mutex> lock(GDBKernelsLock);
    kernels.swap(GDBKernels);
  }
  // Stop first so that a reply still awaited somewhere ends; the destructors
  // then terminate the front ends.
  for (auto& [id, kernel] : kernels) kernel->Stop();
  kernels.clear();
}

}  // namespace korvid
