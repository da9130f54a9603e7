/*
 * Runs a program as a child process and collects its output, exit status and peak memory. One poll
 * loop both feeds the child's input and drains its two outputs, so that neither process waits
 * forever on a full pipe. Once both outputs are closed, the child is reaped.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace dbfview::test {

// A final newline adds no empty line: "a\n\nb\n" gives three lines, and empty text none.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

RunResult run(const std::string &program, const std::vector<std::string> &args, const RunOptions &options) {
  int in[2], out[2], err[2];
  // Without close-on-exec the child would keep a write end of its own stdin and never see end of
  // file; the dup2 copies stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> argvStore = {program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers lead into argvStore, which must not change from here on.
  for (auto &a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (!options.inputFile.empty()) {
      const int fd = open(options.inputFile.c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its first
    // run on.
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // End of file arrives on the outputs only when no write end is left open, ours included.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);  // our own writes to a child that stopped reading

  RunResult r;
  size_t written = 0;
  std::string chunk = options.input;
  const int source = options.pipeFile.empty() ? -1 : open(options.pipeFile.c_str(), O_RDONLY | O_CLOEXEC);
  int inFd = in[1], outFd = out[0], errFd = err[0];
  if (!options.inputFile.empty() || (options.input.empty() && source < 0)) {
    close(inFd);
    inFd = -1;
  }
  // A blocking write of a large chunk would stop the loop from draining the outputs.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), 60000) <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        // The piped file follows options.input; at its end the chunk is left empty, which closes
        // the pipe below.
        if (written == chunk.size() && source >= 0) {
          char buf[65536];
          const ssize_t got = read(source, buf, sizeof buf);
          chunk.assign(buf, got > 0 ? static_cast<size_t>(got) : 0);
          written = 0;
        }
        const ssize_t w = chunk.empty() ? 0 : write(inFd, chunk.data() + written, chunk.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) chunk.clear();
        if (chunk.empty() || (written == chunk.size() && source < 0)) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
        continue;
      }
      if (fds[i].fd == outFd) r.outBytes += static_cast<size_t>(got);
      std::string &sink = fds[i].fd == outFd ? r.out : r.err;
      if (fds[i].fd != outFd || !options.countOnly) sink.append(buf, static_cast<size_t>(got));
      // Checked after a whole read is stored, so r.out can exceed the limit.
      if (fds[i].fd == outFd && options.readLimit >= 0 && r.out.size() >= static_cast<size_t>(options.readLimit)) {
        close(outFd);  // the reader goes away, as head does
        outFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (source >= 0) close(source);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.maxRssKb = usage.ru_maxrss;
  // Death by a signal gives 128 plus its number: SIGPIPE, 13, gives 141.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace dbfview::test
