// Placeholder container until the RPC layer lands: registries only.
#include "server/ServerContainer.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "methods/GDBKernels.h"

namespace korvid {

namespace {
std::mutex gClientLock;
std::map<const TServerMethods*, std::string>* gClients = nullptr;
}  // namespace

struct TServerContainer::TImpl {};

TServerContainer::TServerContainer() : impl_(std::make_unique<TImpl>()) {}
TServerContainer::~TServerContainer() = default;

void TServerContainer::Init() {
  std::lock_guard<std::mutex> lock(gClientLock);
  if (!gClients) gClients = new std::map<const TServerMethods*, std::string>();
}
void TServerContainer::Cleanup() {
  std::lock_guard<std::mutex> lock(gClientLock);
  delete gClients;
  gClients = nullptr;
}
void TServerContainer::PreStop() { StopAllGDBKernels(); }
void TServerContainer::CloseOpenAcceptHandles() {}
void TServerContainer::StartServer(int) {}
void TServerContainer::StopServer() {}
int TServerContainer::BoundPort() const { return 0; }
bool TServerContainer::UserAuthenticate(const std::string&, const std::string&) { return false; }

void TServerContainer::AddClient(const TServerMethods* id, const std::string& address) {
  std::lock_guard<std::mutex> lock(gClientLock);
  if (!gClients) return;
  if (!gClients->emplace(id, address).second) throw std::runtime_error("Duplicates not allowed");
}
void TServerContainer::RemoveClient(const TServerMethods* id) {
  std::lock_guard<std::mutex> lock(gClientLock);
  if (gClients) gClients->erase(id);
}
std::vector<std::string> TServerContainer::ClientAddresses() {
  std::lock_guard<std::mutex> lock(gClientLock);
  std::vector<std::string> out;
  if (gClients) {
    for (const auto& [k, v] : *gClients) out.push_back(v);
  }
  return out;
}
void TServerContainer::AddAcceptHandle(uintptr_t) {}
void TServerContainer::RemoveAcceptHandle(uintptr_t) {}

}  // namespace korvid
