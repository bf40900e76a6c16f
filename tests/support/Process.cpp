/*
 * Starts a child with its output and error on two pipes, reads both until they close and only then
 * waits for its exit status. The order matters: a child blocked on a full pipe would never exit if
 * the wait came first. The ffprobe helpers build on this, choosing the program, asking for flat
 * output and turning its key=value lines into a map.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tarvelo::test {

namespace {

// Setting -1 makes a second call harmless and tells drain that this pipe has ended.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both pipes until both reach end of file, so neither side can block on a full pipe.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (::poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up can arrive while data is still in the pipe, so it leads to a read as well; the
      // pipe is closed once read returns 0 or fails.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      const bool isOut = fds[i].fd == outFd;
      if (got <= 0) {
        closeFd(isOut ? outFd : errFd);
      } else {
        (isOut ? out : err).append(buf, size_t(got));
      }
    }
  }
  // Needed when poll failed and left the loop early. The caller's own copies of the descriptors
  // keep their numbers, so it must not close them again.
  closeFd(outFd);
  closeFd(errFd);
}

std::string unquoteFlat(const std::string& v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' && i + 2 < v.size()) {
      const char e = v[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        default: out += e; break;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessResult r;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of started programs; the copies dup2 makes as 1 and
  // 2 stay open. A stray write end held by another child would delay end of file.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return r;
  }

  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argvText, so it must be complete before this loop: growing it later
  // could move the strings.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends before drain, or the pipes would never reach end of file.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    // posix_spawnp returns the error number itself, so rc is used and not errno.
    r.err = std::string("cannot start ") + program + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  drain(outPipe[0], errPipe[0], r.out, r.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  // posix_spawnp reports a missing program as exit status 127 from the child on glibc.
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

std::string ffprobeProgram() {
  const char* env = std::getenv("TARVELO_FFPROBE");
  // A variable that is set but empty counts as not set.
  return env && *env ? std::string(env) : std::string("ffprobe");
}

ProcessResult runFfprobe(const std::vector<std::string>& args) {
  return runProcess(ffprobeProgram(), args);
}

std::map<std::string, std::string> ffprobeFlat(const std::string& path,
                                               const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-v", "error", "-of", "flat", "-show_format", "-show_streams"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  const ProcessResult r = runFfprobe(args);
  std::map<std::string, std::string> out;
  if (!r.started || r.exitCode != 0) return out;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    // Only the first '=' splits, so a value may hold more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = unquoteFlat(line.substr(eq + 1));
  }
  return out;
}

std::string flatValue(const std::map<std::string, std::string>& flat, const std::string& key,
                      const std::string& fallback) {
  auto it = flat.find(key);
  return it == flat.end() ? fallback : it->second;
}

}  // namespace tarvelo::test
