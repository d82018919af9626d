#pragma once
// Signalling a command of this tool at a chosen moment of its writing, for this tool's tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corla_fixture_prueba {

// Runs the command in a child and, each time a new entry whose name begins with `prefijo`
// appears in `dir`, stops the child; when that entry is still there (the child may be
// inside its write), lets it go on and sends `senal` at once. With `aunque_se_haya_ido`,
// the first such entry is enough (a file written under a name of its own and renamed
// into place is gone from that name at once; the child is still writing the others).
// The child's wait status, and whether the signal was sent.
inline std::pair<int, bool> correr_y_senalar(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                             int senal, std::string_view prefijo, bool aunque_se_haya_ido = false) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(in, 0);
  EXPECT_GE(::inotify_add_watch(in, dir.c_str(), IN_CREATE), 0);
  const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(nulo, 1) < 0 || ::dup2(nulo, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(nulo);
  bool enviada = false;
  int st = 0;
  alignas(inotify_event) char buf[8192];
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = ::read(in, buf, sizeof buf);
    for (char* q = buf; n > 0 && q < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(q);
      q += sizeof(inotify_event) + e->len;
      if (enviada || e->len == 0 || !std::string_view(e->name).starts_with(prefijo)) continue;
      if (::kill(pid, SIGSTOP) != 0) break;
      int parado = 0;
      if (::waitpid(pid, &parado, WUNTRACED) != pid || !WIFSTOPPED(parado)) {
        st = parado;
        ::close(in);
        return {st, enviada};
      }
      // Sent once it runs again (to a stopped process a signal waits, which is not how
      // one comes), right away: the file takes far longer to write.
      const bool a_medias = aunque_se_haya_ido || std::filesystem::exists(dir / e->name);
      ::kill(pid, SIGCONT);
      if (a_medias) {
        ::kill(pid, senal);
        enviada = true;
      }
    }
  }
  ::close(in);
  return {st, enviada};
}

}  // namespace corla_fixture_prueba
