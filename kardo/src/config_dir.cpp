// The database directory: "blobs", the persisted settings file "conf" and the locked
// log file "db".
//
// "conf" is checked before the lock is taken but written only after it is held, and
// then durably: a temporary file, fsync, rename over "conf", fsync of the directory.
// So a second opener that loses the lock never touches the file, and a crash never
// leaves a half-written "conf" behind.
#include <map>

#include <registro/registro.hpp>

#include "kardo/config.hpp"
#include "kardo/crc.hpp"
#include "kardo/parallel_io.hpp"

namespace kardo::config {
namespace {

constexpr const char* kTarget = "kardo::config";

std::unexpected<Error> io_err(io::IoError e) { return std::unexpected(Error::io(std::move(e))); }

// Decodes each sequence by hand: the lead byte gives n, the number of bytes that follow, and its
// low bits start cp; each following byte adds six more. C3 A9 starts with 3 and becomes 3 * 64 +
// 41 = 233, or U+00E9.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      // Reached by a continuation byte with no lead before it and by bytes from 0xF8 up, which
      // start no sequence.
      return false;
    }
    // The last byte of the sequence sits at i + n, so one cut off by the end of the text is
    // refused before the loop reads past it.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Unsigned decimal with an optional leading '+', no overflow.
std::optional<std::size_t> parse_unsigned(std::string_view s) {
  // Only one sign is dropped: "+5" is 5, while "++5" fails on the second plus and "+" alone is
  // empty.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, as the product would wrap unnoticed. With a 64-bit size,
    // 18446744073709551615 still passes, and a final 6 in place of the 5 is refused.
    if (v > (SIZE_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Must be called with the lock on "db" held, since every writer uses the same temporary name.
Result<void> write_persisted(const Path& dir, const StorageParameters& params) {
  const std::vector<std::uint8_t> bytes = conf_bytes(params);
  const Path tmp = dir / "conf.generating";
  const Path conf = dir / "conf";
  fs::Vfs& vfs = fs::vfs();
  {
    // Truncating clears what an interrupted earlier write may have left under this name. The block
    // closes the file before the rename.
    auto file = vfs.open(tmp, {.write = true, .create = true, .truncate = true});
    if (!file) return io_err(file.error());
    if (auto w = pagecache::parallel_io::pwrite_all(**file, bytes, 0); !w) return io_err(w.error());
    if (auto s = (*file)->sync_all(); !s) return io_err(s.error());
  }
  // The sync above must come first, or after a power cut "conf" could name a file whose contents
  // never reached the disk.
  if (auto r = vfs.rename(tmp, conf); !r) return io_err(r.error());
  // Makes the rename itself durable; until then a power cut may bring the old directory entry
  // back.
  if (auto s = vfs.sync_dir(dir); !s) return io_err(s.error());
  return {};
}

// Keys, the ": " separator and the line ends must match what deserialize looks for. Version (0,
// 34) is written as "version: 0.34".
std::string StorageParameters::to_text() const {
  return "segment_size: " + std::to_string(segment_size) + "\nuse_compression: " +
         (use_compression ? "true" : "false") + "\nversion: " + std::to_string(version.first) +
         "." + std::to_string(version.second) + "\n";
}

std::vector<std::uint8_t> conf_bytes(const StorageParameters& params) {
  const std::string text = params.to_text();
  std::vector<std::uint8_t> out(text.begin(), text.end());
  // Taken before the CRC bytes are appended, so it covers the text alone; read_persisted leaves
  // the last four bytes out in the same way.
  const std::uint32_t crc = crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

// First gathers all lines into a map, then picks the three required keys. Line order does not
// matter, unknown keys are ignored, and of a repeated key the last value counts.
Result<StorageParameters> StorageParameters::deserialize(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    // Without another newline nl is npos: substr then takes the whole rest, and the text becomes
    // empty, which ends the loop.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A carriage return is dropped only in front of a newline; on an unterminated last line it
    // stays part of the value.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!valid_utf8(line)) {
      registro::error(kTarget,
                      "failed to parse persisted config as UTF-8. This changed in kardo version 0.29");
      return std::unexpected(Error::unsupported(
          "failed to open database that may have been created using a kardo version earlier "
          "than 0.29"));
    }
    // A blank line has no separator either, so it makes the whole text corrupt instead of being
    // skipped.
    const std::size_t sep = line.find(": ");
    if (sep == std::string_view::npos) {
      registro::error(kTarget, "failed to parse persisted config line: {}", line);
      return corruption();
    }
    std::string_view value = line.substr(sep + 2);
    // Anything from a second separator on is cut off: "a: 1: 2" stores "1" under "a".
    if (std::size_t more = value.find(": "); more != std::string_view::npos) {
      value = value.substr(0, more);
    }
    values[std::string(line.substr(0, sep))] = std::string(value);
  }
  auto missing = [](const char* name) -> std::unexpected<Error> {
    registro::error(kTarget, "failed to retrieve required configuration parameter: {}", name);
    return corruption();
  };

  StorageParameters out;
  auto seg = values.find("segment_size");
  if (seg == values.end()) return missing("segment_size");
  auto seg_value = parse_unsigned(seg->second);
  if (!seg_value) {
    registro::error(kTarget, "failed to parse segment_size value: {}", seg->second);
    return corruption();
  }
  out.segment_size = *seg_value;

  auto comp = values.find("use_compression");
  if (comp == values.end()) return missing("use_compression");
  // Only these exact lower-case words count; "True" or "1" is corruption.
  if (comp->second == "true") {
    out.use_compression = true;
  } else if (comp->second == "false") {
    out.use_compression = false;
  } else {
    registro::error(kTarget, "failed to parse use_compression value: {}", comp->second);
    return corruption();
  }

  auto ver = values.find("version");
  if (ver == values.end()) return missing("version");
  std::string_view v = ver->second;
  const std::size_t dot = v.find('.');
  // Without a dot this takes the whole text, so "7" passes as a major number and is refused just
  // below for its missing minor one.
  auto major = parse_unsigned(v.substr(0, dot));
  if (!major) {
    registro::error(kTarget, "failed to parse major version value from line: {}", v);
    return corruption();
  }
  if (dot == std::string_view::npos) {
    registro::error(kTarget, "failed to parse minor version value: {}", v);
    return corruption();
  }
  std::string_view rest = v.substr(dot + 1);
  // Stops at the next dot: "0.34.7" leaves "34.7" here and gives minor 34, so a patch number is
  // accepted and never looked at.
  auto minor = parse_unsigned(rest.substr(0, rest.find('.')));
  if (!minor) {
    registro::error(kTarget, "failed to parse minor version value from line: {}", v);
    return corruption();
  }
  out.version = {*major, *minor};
  return out;
}

// Three outcomes: the settings, an error, or an empty optional when there is no file or hardly
// anything in it. open_file answers the empty optional by writing a new "conf".
Result<std::optional<StorageParameters>> read_persisted(const Path& dir) {
  const Path conf = dir / "conf";
  auto file = fs::vfs().open(conf, {.read = true});
  if (!file) {
    if (file.error().kind() == io::ErrorKind::NotFound) return std::optional<StorageParameters>{};
    return io_err(file.error());
  }
  auto len = (*file)->len();
  if (!len) return io_err(len.error());
  if (*len <= 8) {
    registro::warn(kTarget, "empty/corrupt configuration file found");
    return std::optional<StorageParameters>{};
  }
  if (*len > (1u << 20)) {
    // Far beyond any settings text this engine writes: treat as damaged text.
    registro::error(kTarget, "failed to parse persisted config line: {}", "<oversized file>");
    return corruption();
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*len));
  if (auto r = pagecache::parallel_io::pread_exact(**file, bytes, 0); !r) return io_err(r.error());
  // The last four bytes are the CRC. The length check above guarantees more than eight bytes, so
  // the subtraction cannot wrap.
  const std::size_t text_len = bytes.size() - 4;
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t{bytes[text_len + i]} << (8 * i);
  if (crc32(Bytes(bytes.data(), text_len)) != stored) {
    registro::warn(kTarget, "crc for settings file {} failed! can't verify that config is safe",
                   io::debug_str(conf.string()));
  }
  auto params = StorageParameters::deserialize(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), text_len));
  if (!params) return std::unexpected(std::move(params.error()));
  return std::optional<StorageParameters>(*params);
}

// Returns the open "db" file with the exclusive lock taken on it. Directories made on the way stay
// behind when a later step fails.
Result<std::unique_ptr<fs::File>> Config::open_file() const {
  const Inner& c = *inner_;
  const Path dir = c.get_path();
  fs::Vfs& vfs = fs::vfs();

  // The directories this open creates (the database's and any missing ancestor), top
  // first: their names must be synced into their parents, or a power cut could take
  // the whole new database with it.
  std::vector<Path> created;
  // Climbs until something exists. If only /a is there, opening /a/b/c collects /a/b and then
  // /a/b/c. A relative path ends at the empty path, an absolute one at the root, which is its own
  // parent.
  for (Path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    auto there = vfs.exists(p);
    if (!there) return io_err(there.error());
    if (*there) break;
    created.insert(created.begin(), p);
  }
  const Path blobs = dir / "blobs";
  auto has_blobs = vfs.exists(blobs);
  // A failed existence check counts as missing; create_dir_all then either succeeds or returns the
  // error to report.
  if (!has_blobs || !*has_blobs) {
    if (auto made = vfs.create_dir_all(blobs); !made) return io_err(made.error());
  }
  if (!c.temporary) {
    // Each step syncs the parent, as that is where the new name is recorded. "blobs" is not in
    // this list: its entry becomes durable with the sync of dir near the end.
    for (const Path& p : created) {
      // A relative path's top directory lives in the current one, named "" by parent_path.
      const Path parent = p.has_parent_path() ? p.parent_path() : Path(".");
      if (auto s = vfs.sync_dir(parent); !s) return io_err(s.error());
    }
  }

  auto persisted = read_persisted(dir);
  if (!persisted) return std::unexpected(std::move(persisted.error()));
  // The outer result is known to be good here; this tests the optional inside it, and the second
  // star below reaches the settings.
  if (*persisted) {
    const StorageParameters& old = **persisted;
    if (old.use_compression != c.use_compression) {
      return std::unexpected(Error::unsupported(
          std::string("cannot change compression values across restarts. old value of "
                      "use_compression loaded from disk: ") +
          (old.use_compression ? "true" : "false") +
          ", currently set value: " + (c.use_compression ? "true" : "false") + "."));
    }
    if (old.segment_size != c.segment_size) {
      return std::unexpected(Error::unsupported(
          "cannot change the io buffer size across restarts. please change it back to " +
          std::to_string(old.segment_size)));
    }
    // Pairs compare major first and then minor, as numbers, so (0, 9) is older than (0, 34). An
    // older version passes down to kOldestReadableFormat, a newer one never does. An accepted
    // older version stays in "conf", which is written only when none was read.
    if (old.version != c.version && !(old.version >= kOldestReadableFormat && old.version < c.version)) {
      return std::unexpected(Error::unsupported(
          "This database was created using pagecache version " + std::to_string(old.version.first) +
          "." + std::to_string(old.version.second) + ", but our pagecache version is " +
          std::to_string(c.version.first) + "." + std::to_string(c.version.second) +
          ". Please perform an upgrade using the kardo::Db::export and kardo::Db::import "
          "methods."));
    }
  }

  const Path db = dir / "db";
  auto file = vfs.open(db, {.read = true, .write = true, .create = true, .create_new = c.create_new});
  if (!file) return io_err(file.error());
  if (auto locked = (*file)->try_lock_exclusive(); !locked) {
    // Closes the handle right away, so a refused open keeps nothing of "db" open while the error
    // travels up.
    file->reset();
    return io_err(io::IoError::custom(
        io::ErrorKind::Other,
        "could not acquire lock on " + io::debug_str(db.string()) + ": " + locked.error().debug()));
  }

  // Both branches sync dir, which covers the entries of "blobs" and "db" along with "conf". This
  // happens for temporary databases too.
  if (!*persisted) {
    StorageParameters params{c.segment_size, c.use_compression, c.version};
    if (auto w = write_persisted(dir, params); !w) return std::unexpected(std::move(w.error()));
  } else if (auto s = vfs.sync_dir(dir); !s) {
    // "db" may have been created just now (an earlier open that created it can have
    // been cut before its directory was synced): its name must be as durable as the
    // log and the snapshots written into it from here on.
    return io_err(s.error());
  }
  return std::move(*file);
}

}  // namespace kardo::config
