// Removal: single files, filtered trees with their emptied ancestors, and the
// clean that keeps only what the client still deploys.
#include <algorithm>

#include "methods/ServerMethods.h"
#include "platform/Files.h"
#include "util/RAUtils.h"

namespace korvid {

using util::kNativeStyle;

namespace {

// Removal resolves each client path inside the session, checks it against restricted mode and
// deletes through the platform layer, recording errors with SetError and returning false.
// RemoveFileEx deletes one file. RemoveFilesEx hands a resolved directory to RemoveTree, which
// asks the listener about each listed entry, recurses into subdirectories, then prunes emptied
// ancestors up to the scratch root. CleanDirEx decodes a keep list from a stream into sorted
// resolved paths and leaves the rest to util::CleanDirectory. Listener arrays start with true for
// a question and false for a notice.
const char* const kDeleteOutside =
    "Deleting file(s) in directory outside '%s' is not allowed; KorvidServer is running in "
    "restricted mode";

// A keep list larger than this is refused rather than held in memory.
constexpr size_t kMaxKeepListBytes = 64u << 20;

// A removal notice; a reply of 4 silences the rest of this level.
void Notify(TCallback* callback, bool& notifyStop, const TJson& message) {
  // notifyStop belongs to the caller, so once it is set, every later Notify that receives the same
  // flag is silenced.
  if (callback == nullptr || notifyStop) return;
  // Only the reply code 4 is acted on; any other reply lets later notices through.
  if (util::ReplyCode(callback->Execute(message)) == 4) notifyStop = true;
}

// Appends UTF-16 code units as UTF-8.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char a = static_cast<unsigned char>(bytes[i]);
    unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  auto put = [&out](uint32_t cp) {
    // Encodes cp in the shortest UTF-8 form for its range: 1 byte below 0x80, 2 below 0x800, 3
    // below 0x10000, and 4 otherwise.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // Bytes are read in pairs, so a final odd byte is never read.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    // A high surrogate followed by a low one forms a single code point; for D83D DE00, 0x10000 +
    // (0x3D << 10) + 0x200 gives 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Any surrogate left unpaired becomes U+FFFD.
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

// Valid UTF-8 stays; other bytes are read as Windows-1252.
std::string Utf8OrCp1252(const std::string& bytes) {
  static const uint16_t kHigh[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The sequence length comes from the lead byte's high bits: 110 gives 2, 1110 gives 3 and
    // 11110 gives 4. A continuation byte, or a byte of 0xF8 and above, gives 0 and takes the
    // single-byte path.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the data also falls back to the single-byte path.
    bool ok = len > 0 && i + static_cast<size_t>(len) <= bytes.size();
    for (int k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(bytes, i, static_cast<size_t>(len));
      i += static_cast<size_t>(len);
      continue;
    }
    // Bytes 0x80 to 0x9F map through kHigh; every other byte is taken as the code point of its own
    // value, so a lone 0xE9 becomes C3 A9.
    uint32_t cp = (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c;
    std::string u16;
    // The code point is packed as one little-endian UTF-16 unit so that Utf16ToUtf8 does the
    // encoding.
    u16 += static_cast<char>(cp & 0xFF);
    u16 += static_cast<char>(cp >> 8);
    out += Utf16ToUtf8(u16, false);
    ++i;
  }
  return out;
}

// The lines of a keep list: a byte-order mark selects UTF-8 or UTF-16,
// otherwise UTF-8 with a Windows-1252 fall-back; CR LF, LF or CR end a line.
std::vector<std::string> ReadKeepLines(TInStream* stream) {
  std::string bytes;
  // A null stream yields no lines.
  if (stream) {
    char buf[65536];
    for (;;) {
      int64_t n = stream->Read(buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      // The size is checked after each 64 KiB read, so the list is refused as soon as it passes 64
      // MiB rather than after it has been read in full.
      if (bytes.size() > kMaxKeepListBytes) {
        throw std::runtime_error("The keep list is larger than 64 MiB");
      }
    }
  }
  std::string text;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
  } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xFE") == 0) {
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFE\xFF") == 0) {
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    text = Utf8OrCp1252(bytes);
  }
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    // "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives an empty middle line; a final terminator
    // adds no empty line.
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, j - i));
    i = j + 1;
    if (text[j] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace

bool TServerMethods::RemoveFile(const std::string& Path) {
  return RemoveFileEx(Path, nullptr);
}

bool TServerMethods::RemoveFileEx(const std::string& Path, TCallback* ListenerCallback) {
  try {
    const std::string path = ResolvePath(Path);
    if (!CheckRestricted(path, kDeleteOutside)) return false;
    // The notice is sent only when the delete succeeds; a file that cannot be deleted still
    // returns true.
    if (platform::DeleteFilePath(GetExtendedPath(path)) && ListenerCallback) {
      ListenerCallback->Execute(TJson::array({false, util::DirectoryPart(path, kNativeStyle),
                                              util::FileNamePart(path, kNativeStyle)}));
    }
  } catch (const std::exception& e) {
    // Any std::exception from resolving, checking, deleting or the callback ends here as kErrOther
    // with false.
    SetError(e.what(), kErrOther);
    return false;
  }
  return true;
}

bool TServerMethods::RemoveFiles(const std::string& Dir, bool IncludeSubDir,
                                 const TJson& FilterList) {
  return RemoveFilesEx(Dir, IncludeSubDir, FilterList, nullptr);
}

bool TServerMethods::RemoveFilesEx(const std::string& Dir, bool IncludeSubDir,
                                   const TJson& FilterList, TCallback* ListenerCallback) {
  std::string dir;
  try {
    // Resolved on its own so that a bad directory text is recorded as kErrOther before RemoveTree
    // runs.
    dir = ResolveDir(Dir);
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
  if (!CheckRestricted(dir, kDeleteOutside)) return false;
  // RemoveParents is true only from this entry point; recursive calls pass false, so ancestors are
  // pruned once, after the whole tree.
  return RemoveTree(dir, IncludeSubDir, ListenerCallback, FilterList, true);
}

bool TServerMethods::ListDirectoryChecked(const std::string& Dir, bool IncludeSubDirs,
                                          const TJson& Filter,
                                          std::vector<util::TListEntry>& Entries) {
  try {
    // A listing failure is recorded and returns false, so RemoveTree skips the entries but still
    // attempts to prune parents.
    Entries = util::ListDirectory(Dir, IncludeSubDirs, Filter);
    return true;
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    return false;
  }
}

bool TServerMethods::RemoveTree(const std::string& DirIn, bool IncludeSubDir, TCallback* Callback,
                                const TJson& Filter, bool RemoveParents) {
  bool result = true;
  bool askStop = false;
  bool notifyStop = false;
  const std::string dir = util::IncludeTrailingSeparator(DirIn, kNativeStyle);
  try {
    std::vector<util::TListEntry> entries;
    if (ListDirectoryChecked(dir, IncludeSubDir, Filter, entries)) {
      for (const util::TListEntry& e : entries) {
        // Without a listener, or after a reply of 4, each entry is removed as if the reply were 1.
        int32_t code = 1;
        if (Callback && !askStop) {
          code =
              util::ReplyCode(Callback->Execute(TJson::array({true, dir, e.Name, e.IsDirectory})));
          // A reply of 4 removes this entry and stops the questions for the rest of this level;
          // askStop is local, so a subdirectory's own call asks again.
          if (code == 4) {
            askStop = true;
            code = 1;
          }
        }
        // A reply of 3 ends the loop for this level; any code other than 1 and 3 skips the entry.
        if (code == 3) break;
        if (code != 1) continue;
        const std::string path = dir + e.Name;
        if (e.IsDirectory) {
          result = RemoveTree(path, IncludeSubDir, Callback, Filter, false);
          // The directory is removed only if the recursive call emptied it, and the notice names
          // it with an empty file name.
          if (platform::RemoveEmptyDirectory(GetExtendedPath(path))) {
            Notify(Callback, notifyStop, TJson::array({false, path, ""}));
          }
        } else if (platform::DeleteFilePath(GetExtendedPath(path))) {
          Notify(Callback, notifyStop, TJson::array({false, dir, e.Name}));
        }
      }
    }
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
    result = false;
  }

  if (RemoveParents && result) {
    try {
      const std::string root = GetSessionScratchDir();
      std::string d = util::ExcludeTrailingSeparator(dir, kNativeStyle);
      // With the root "/s/" and dir "/s/a/b/", the walk tries "/s/a/b" and then "/s/a". "/s" lacks
      // the trailing separator and fails StartsWith, so the scratch root itself is kept.
      while (util::StartsWith(d, root)) {
        const std::string ext = GetExtendedPath(d);
        if (platform::RemoveEmptyDirectory(ext)) {
          Notify(Callback, notifyStop, TJson::array({false, d, ""}));
        } else if (platform::DirectoryExists(ext)) {
          break;
        }
        d = util::ExcludeTrailingSeparator(util::DirectoryPart(d, kNativeStyle), kNativeStyle);
      }
    } catch (const std::exception& e) {
      SetError(e.what(), kErrOther);
      result = false;
    }
  }
  return result;
}

bool TServerMethods::CleanDir(const std::string& Dir, TInStream* Stream) {
  return CleanDirEx(Dir, Stream, nullptr);
}

bool TServerMethods::CleanDirEx(const std::string& Dir, TInStream* Stream,
                                TCallback* ListenerCallback) {
  try {
    const std::string sep(1, util::Separator(kNativeStyle));
    // Dir as the client sent it, in native separators, so that it can be stripped from the start
    // of keep-list lines.
    std::string prefix = util::ToNativeSeparators(Dir, kNativeStyle);
    const std::string dir = ResolveDir(Dir);
    // An absent directory needs no cleaning and counts as success; the stream is not read.
    if (!platform::DirectoryExists(GetExtendedPath(dir))) return true;
    if (!CheckRestricted(dir, kDeleteOutside)) return false;
    prefix = util::IncludeTrailingSeparator(prefix, kNativeStyle);
    std::vector<std::string> keep;
    for (std::string line : ReadKeepLines(Stream)) {
      line = util::ToNativeSeparators(line, kNativeStyle);
      // With Dir "proj/bin", the line "proj/bin/app" becomes "app"; other lines stay whole, and
      // both are joined to dir and resolved in the session.
      if (util::StartsWith(line, prefix)) line = line.substr(prefix.size());
      keep.push_back(ResolvePath(dir + line));
    }
    // Sorted so that the kept paths reach CleanDirectory in ascending order.
    std::sort(keep.begin(), keep.end());
    bool isEmpty = false;
    return util::CleanDirectory(dir, keep, ListenerCallback, isEmpty, true);
  } catch (const util::TRAException& e) {
    // A TRAException supplies its own message and error number instead of kErrOther.
    SetError(e.FLastError, e.FLastErrNo);
  } catch (const std::exception& e) {
    SetError(e.what(), kErrOther);
  }
  return false;
}

}  // namespace korvid
