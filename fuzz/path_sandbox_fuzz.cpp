// Arbitrary bytes as the paths of the file methods, in restricted mode, over
// a session tree that holds links leading out of it (as a deployed program
// can make them). Whatever the paths (NUL and other odd bytes, separators,
// "..", very long names), nothing outside the session may change, and every
// path restricted mode lets through must really lead into the session.
//
// Input: one byte choosing the operation and the session it starts from
// (some of them named through links: to the outside, within the session,
// between sessions), then up to three fields separated by the byte 0xFE.
// With the high bit set the third field names the session instead.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "methods/DebugAgents.h"
#include "methods/GDBKernels.h"
#include "methods/RemoteError.h"
#include "methods/ServerContext.h"
#include "methods/ServerMethods.h"
#include "methods/SessionPaths.h"
#include "platform/PathChain.h"
#include "server/ServerConfiguration.h"
#include "util/PathStyle.h"

namespace korvid {
namespace {

namespace fs = std::filesystem;

class TBytes : public TInStream {
 public:
  explicit TBytes(std::string data) : data_(std::move(data)) {}
  int64_t Read(void* buf, int64_t count) override {
    const size_t n = std::min(static_cast<size_t>(count), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, static_cast<char*>(buf));
    pos_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// top/outside/victim.txt must stay as it is; top/base/scratch/ is the base
// scratch directory; the session is "s" beneath it.
struct TTree {
  std::string top, outside, base, session;
  std::shared_ptr<TServerConfiguration> config;
};

const TTree& Tree() {
  static const TTree tree = [] {
    char tmpl[] = "/tmp/korvid-pathfuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    TTree t;
    t.top = fs::canonical(tmpl).string() + "/";
    t.outside = t.top + "outside/";
    t.base = t.top + "base/scratch/";
    t.session = t.base + "s/";
    fs::create_directories(t.outside);
    fs::create_directories(t.base);
    std::ofstream(t.outside + "victim.txt") << "keep";
    TConfigurationHost host;
    host.ExecutablePath = t.top + "korvid";
    host.CurrentDir = t.top;
    static std::ostringstream sink;
    host.Out = &sink;
    host.Exit = [](int) {};
    host.Prompt = [] { return std::string("x"); };
    auto config = std::make_unique<TServerConfiguration>(host);
    config->Init({"-password=x", "-scratchdir=" + t.base});
    t.config = std::move(config);
    // Left for the exit handler, which runs after static objects are gone.
    static char removeAtExit[sizeof tmpl];
    std::copy_n(tmpl, sizeof tmpl, removeAtExit);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return tree;
}

// What the session objects are made with: the tree's configuration.
const methods::TServerContext& Context() {
  static methods::TDetachedHost host;
  static methods::TKernelRegistry kernels;
  static methods::TDebugAgents agents;
  static const methods::TServerContext context{*Tree().config, host, agents, kernels};
  return context;
}

// A fresh session tree with links out of it, through it, dangling, inside.
void ResetSession(const TTree& t) {
  fs::remove_all(t.top + "base");
  fs::create_directories(t.session + "proj/sub");
  std::ofstream(t.session + "proj/a.txt") << "a";
  fs::create_directory_symlink(t.outside, t.session + "out");
  fs::create_directory_symlink("../../..", t.session + "up");
  fs::create_symlink(t.outside + "new.txt", t.session + "dangling-out");
  fs::create_symlink(t.session + "proj/new.txt", t.session + "dangling-in");
  fs::create_directory_symlink("proj", t.session + "inner");
  fs::create_symlink(t.outside + "victim.txt", t.session + "proj/sub/victim");
  // Session names that go through links: the whole session elsewhere.
  fs::create_directory_symlink(t.outside, t.base + "evil");
  fs::create_directory_symlink("s", t.base + "alias");
}

// The sessions a run starts from, by the operation byte.
const char* const kStartNames[] = {"s",    "s/out",  "evil",      "s/inner", "alias",
                                   "s/up", "s/proj", "evil/deep", "s/out/x"};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing outside the base scratch directory changed.
void CheckOutside(const TTree& t) {
  if (Names(t.top) != std::vector<std::string>{"base", "outside"}) std::abort();
  // A session named "" is the base itself, which a clean may remove.
  const std::vector<std::string> base = Names(t.top + "base");
  if (!base.empty() && base != std::vector<std::string>{"scratch"}) std::abort();
  if (Names(t.outside) != std::vector<std::string>{"victim.txt"}) std::abort();
  std::ifstream in(t.outside + "victim.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text != "keep") std::abort();
}

// A path restricted mode let through leads into the session, links and all:
// the session directory as written beneath the (link-free) base, never where
// a link on the way to it leads.
void CheckAdmitted(methods::TSessionPaths& paths, const std::string& path, bool followLast) {
  const std::string root = paths.ScratchDir();
  const std::string real = platform::ResolveLinkChain(path, followLast);
  if (path.find('\0') != std::string::npos || real.empty() ||
      !util::StartsWith(util::IncludeTrailingSeparator(real, platform::NativePathStyle()),
                        util::IncludeTrailingSeparator(root, platform::NativePathStyle()))) {
    std::abort();
  }
}

// Each check either refuses (throws) or admits a path that really leads in.
void Probe(const std::string& name, const std::string& a, const std::string& b) {
  methods::TContextPathSettings settings(*Tree().config);
  methods::TSessionPaths paths(settings);
  paths.SetName(name);
  const auto probe = [&](const auto& resolve, bool followLast) {
    try {
      const std::string path = resolve();
      if (followLast) {
        paths.CheckRestricted(path, "%s");
      } else {
        paths.CheckRestrictedEntry(path, "%s");
      }
      CheckAdmitted(paths, path, followLast);
    } catch (const std::runtime_error&) {
      // Refused while resolved or checked.
    }
  };
  probe([&] { return paths.ResolveFilePath(a, b); }, true);
  probe([&] { return paths.ResolvePath(a); }, false);
  probe([&] { return paths.ResolveDir(b); }, true);
}

void Run(uint8_t op, const std::string& a, const std::string& b, const std::string& c) {
  TServerMethods m(Context());
  m.SetName(kStartNames[(op & 0x7F) / 7 % std::size(kStartNames)]);
  if (op & 0x80) {
    try {
      m.SetName(c);
    } catch (const std::runtime_error&) {
    }
  }
  const std::string root = m.GetSessionScratchDir();
  if (!util::StartsWith(root, Tree().base)) std::abort();
  TBytes data("x");
  // Failures are recorded the way the method table records them; what
  // matters is the tree outside, checked afterwards.
  methods::RunRecordingErrors<bool>(m.LastError(), [&] {
    switch (op % 7) {
      case 0:
        m.PutFile(a, b, 738000, 1000, 1, &data, 0);
        break;
      case 1:
        m.PutRemoteFile(a, b, 738000, 1000, 1, c);
        break;
      case 2:
        m.RemoveFile(a);
        break;
      case 3:
        m.RemoveFiles(a, true, nullptr);
        break;
      case 4: {
        TBytes keep(b);
        m.CleanDir(a, &keep);
        break;
      }
      case 5:
        m.CreateSymLink(a, b);
        break;
      default:
        Probe(m.Name(), a, b);
        break;
    }
    return true;
  });
}

}  // namespace
}  // namespace korvid

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvid;
  if (size == 0 || size > 16384) return 0;
  const TTree& tree = Tree();
  ResetSession(tree);
  std::string fields[3];
  size_t field = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE && field < 2) {
      ++field;
    } else {
      fields[field] += static_cast<char>(data[i]);
    }
  }
  Run(data[0], fields[0], fields[1], fields[2]);
  CheckOutside(tree);
  return 0;
}
