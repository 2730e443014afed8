// Linux: libsodium secretbox with a random 32-byte key kept in the user's data directory,
// outside the configuration directory, readable by the user alone. A config.json copied to
// another user or machine therefore cannot be decrypted there.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/token_protect.h"
#include "core/base64.h"
#include "core/os.h"
#include "core/text.h"
#include "core/user_dirs.h"

namespace config {

namespace {

core::Result<std::string> keyPath() {
  auto dir = core::os::userDataDir();
  if (!dir) return dir;
  return core::os::joinPath(core::os::joinPath(*dir, "KestroviaAgent"), "token.key");
}

core::Result<std::string> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return core::fail("open " + path + ": " + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return core::fail("token key " + path + " is accessible to other users; refusing it");
  }
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  ssize_t got = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (got != static_cast<ssize_t>(key.size()))
    return core::fail("token key " + path + " is damaged");
  return key;
}

// The key, created on first use when create is set; "" when absent and not created.
core::Result<std::string> loadKey(bool create) {
  if (sodium_init() < 0) return core::fail("libsodium initialisation failed");
  auto path = keyPath();
  if (!path) return path;
  auto key = readKey(*path);
  if (!key || !key->empty() || !create) return key;

  if (auto r = core::os::mkdirAll(core::os::dirName(*path)); !r) return core::fail(r.error());
  std::string fresh(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  // Written whole under a private name, then published with link(): a racing first save
  // never reads a half-written key, and a kill mid-write leaves no empty key behind.
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  std::string tmp = *path + ".";
  for (unsigned char b : tag) tmp += "0123456789abcdef"[b & 15];
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail("create " + tmp + ": " + std::strerror(errno));
  bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
  ok = ::fsync(fd) == 0 && ok;
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return core::fail("write " + tmp + ": " + std::strerror(err));
  }
  int rc = ::link(tmp.c_str(), path->c_str());
  err = errno;
  if (rc != 0 && err != EEXIST) {
    // File systems without hard links: a rename still publishes the key whole.
    rc = ::rename(tmp.c_str(), path->c_str());
    err = errno;
  }
  ::unlink(tmp.c_str());
  if (rc != 0) {
    if (err == EEXIST) return readKey(*path);  // another process made it first
    return core::fail("create " + *path + ": " + std::strerror(err));
  }
  return fresh;
}

}  // namespace

core::Result<std::string> protectToken(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = loadKey(true);
  if (!key) return key;
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  return std::string(kSecretboxMarker) + core::base64Encode(box);
}

core::Result<std::string> unprotectToken(std::string_view stored) {
  if (!core::startsWith(stored, kSecretboxMarker))
    return core::fail("token was protected on another platform");
  auto box = core::base64Decode(stored.substr(kSecretboxMarker.size()),
                                core::Base64Alphabet::Standard, true);
  if (!box) return core::fail(box.error());
  if (box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return core::fail("protected token is too short");
  auto key = loadKey(false);
  if (!key) return key;
  if (key->empty()) return core::fail("no token key for this user");
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  size_t cipherLen = box->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                      nonce + crypto_secretbox_NONCEBYTES, cipherLen, nonce,
                                      reinterpret_cast<const unsigned char*>(key->data()));
  sodium_memzero(key->data(), key->size());
  if (rc != 0) return core::fail("protected token cannot be decrypted by this user");
  return plain;
}

}  // namespace config
