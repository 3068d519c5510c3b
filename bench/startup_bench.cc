// Start-up of the kit's programs beside starting `true`.  The tools run
// hundreds of times in a project's asset build, so a whole run of one should
// cost about what starting a C program costs.  Each benchmark starts one
// program on a small job made from the bundled samples (nibpak: a whole run
// on 5120 bytes of level data), with its output streams on /dev/null, and
// waits for it to exit; the counter x_true is its time over that of `true`
// started the same way.  Not part of the test run:
//   make bench
//   build/bin/startup_bench [--bindir=DIR] [benchmark options]
// --bindir times the programs of another build (KIT_STATIC=OFF, say).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct startjob {
  std::string name;               // benchmark name
  std::string program;            // a kit program, or a command found on PATH
  std::vector<std::string> args;  // after argv[0]
  std::string input;              // file on standard input ("": /dev/null)
  std::string label;
};

std::string bindir = KIT_BIN_DIR;
double trueseconds = 0;  // one start of `true`, once its benchmark has run

// Starts the job's program in the current directory and waits for it;
// hands back its exit status, or -1 when it did not exit normally.
int runonce(const std::string& path, const std::vector<char*>& argv, const char* input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int err = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Start(benchmark::State& state, const startjob& job) {
  const bool kit = job.program != "true";
  const std::string path = kit ? bindir + "/" + job.program : job.program;
  std::vector<std::string> words{job.program};
  words.insert(words.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const char* input = job.input.empty() ? "/dev/null" : job.input.c_str();

  // Every run must do its whole job: a failing program proves nothing.
  const int status = runonce(path, argv, input);
  if (status != 0) {
    state.SkipWithError((path + " exited with " + std::to_string(status)).c_str());
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (runonce(path, argv, input) != 0) {
      state.SkipWithError((path + " failed").c_str());
      break;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double each = took.count() / static_cast<double>(state.iterations());
  if (!kit) {
    trueseconds = each;
  } else if (trueseconds > 0) {
    state.counters["x_true"] = each / trueseconds;
  }
  state.SetLabel(job.label);
}

void copyfile(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void writefile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readfile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inputs of every job, from the samples beside each tool.
void makeinputs(const fs::path& dir) {
  const fs::path src = KIT_SOURCE_DIR;
  std::string level;
  const std::string level1 = readfile(src / "nibpak/samples/level1.bin");
  while (!level1.empty() && level.size() < 5120) level += level1;
  level.resize(5120);
  writefile(dir / "level.bin", level);
  copyfile(src / "sndpack/samples/tone.wav", dir / "tone.wav");
  writefile(dir / "sndpack.in", "tone.wav\n");
  for (const char* f : {"TANK.PBM", "BALL.PBM", "names.txt"}) {
    copyfile(src / "spritegen/samples" / f, dir / f);
  }
  copyfile(src / "picstrip/samples/PIC1.82I", dir / "PIC1.82I");
  copyfile(src / "pkgobj/samples/HELLO.OBJ", dir / "HELLO.OBJ");
  copyfile(src / "rawprog/samples/answer.bin", dir / "answer.bin");
}

const std::vector<startjob> startjobs = {
    {"true", "true", {}, "", "the C program to match"},
    {"nibpak", "nibpak", {"level.bin", "level.asm"}, "", "whole run, 5120 bytes"},
    {"sndpack", "sndpack", {}, "sndpack.in", "300-byte WAV"},
    {"spritegen", "spritegen", {"t"}, "names.txt", "two bitmaps"},
    {"picstrip", "picstrip", {"PIC1.82I", "PIC1.DAT"}, "", "830-byte picture"},
    {"pkgobj", "pkgobj", {"hello"}, "", "12-byte object"},
    {"rawprog", "rawprog", {"answer.bin", "answer.8xp", "ANSWER"}, "", "6-byte binary"},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--bindir=", 9) == 0) {
      bindir = fs::absolute(argv[i] + 9).string();
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  char tmpl[] = "/tmp/calckit-startup-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const fs::path home = fs::current_path();
  int status = 0;
  try {
    makeinputs(dir);
    fs::current_path(dir);
    benchmark::AddCustomContext("programs", bindir);
    for (const auto& job : startjobs) {
      benchmark::RegisterBenchmark(job.name.c_str(), BM_Start, job)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "startup_bench: %s\n", e.what());
    status = 1;
  }
  fs::current_path(home);
  fs::remove_all(dir);
  benchmark::Shutdown();
  return status;
}
